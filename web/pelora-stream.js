// Receiving the audio stream of a Pelora Send plug-in in a browser. No dependencies.
//
// The plug-in serves one WebSocket on ws://127.0.0.1:39741 while it has a session code; the
// request path is "/" followed by the code. Each binary message is
//   u32 LE sample rate, then n interleaved stereo frames of f32 LE (left, right),
// with n = (length - 4) / 8, from 0 (a keep-alive) to 2048. A code serves one connection: when it
// ends, the user takes a new code in the plug-in's editor. See docs/stream-protocol.md.

export const BRIDGE_ADDRESS = "127.0.0.1:39741";
export const MAX_FRAMES_PER_MESSAGE = 2048;

const LITTLE_ENDIAN_HOST = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

/** The code as typed by a person ("1234 5678", spaces allowed) -> its 8 digits, or null. */
export function parseSessionCode(text) {
  const digits = String(text).replace(/\s+/g, "");
  return /^[1-9][0-9]{7}$/.test(digits) ? digits : null;
}

/** The WebSocket address for a code as parseSessionCode returns it. */
export function streamUrl(code) {
  return `ws://${BRIDGE_ADDRESS}/${code}`;
}

/**
 * One message -> { sampleRate, frameCount, samples } where samples is a Float32Array of
 * 2 * frameCount interleaved values (left, right). On little-endian machines samples is a view
 * into the message itself, so the 32-bit patterns arrive untouched. Returns null for a payload
 * whose length is not 4 + 8n.
 */
export function decodeAudioMessage(buffer) {
  const length = buffer.byteLength;
  if (length < 4 || (length - 4) % 8 !== 0) return null;
  const view = new DataView(buffer);
  const sampleRate = view.getUint32(0, true);
  const frameCount = (length - 4) / 8;
  let samples;
  if (LITTLE_ENDIAN_HOST) {
    samples = new Float32Array(buffer, 4, frameCount * 2);
  } else {
    samples = new Float32Array(frameCount * 2);
    for (let i = 0; i < samples.length; i++) samples[i] = view.getFloat32(4 + 4 * i, true);
  }
  return { sampleRate, frameCount, samples };
}

/** Why a stream ended, in words a person can act on. */
export const EndReason = Object.freeze({
  // Closed before it opened: the browser reports a refused code (HTTP 403), a port where
  // nothing listens and a connection it blocked itself (local network access) the same way.
  NOT_ADMITTED: "not-admitted",
  // The plug-in ended an open stream: "Остановить", a new code, the track or host went away.
  CLOSED_BY_PLUGIN: "closed-by-plugin",
  // The connection broke without a close frame.
  LOST: "lost",
  // The page itself closed the stream.
  CLOSED_BY_PAGE: "closed-by-page",
  // A message that is not an audio message: the page stops rather than guess.
  BAD_MESSAGE: "bad-message",
});

/**
 * One connection to the plug-in. Events (all on this EventTarget):
 *   "open"  — admitted;
 *   "audio" — detail { sampleRate, frameCount, samples, receivedAt } for every message,
 *             keep-alives included (frameCount 0); receivedAt is performance.now();
 *   "end"   — detail { reason: EndReason, code: close code } once, when the stream is over.
 * Never send anything on it: the plug-in ends the session on any data message.
 */
export class PeloraStream extends EventTarget {
  #socket;
  #opened = false;
  #ended = false;

  constructor(code) {
    super();
    this.code = code;
    this.#socket = new WebSocket(streamUrl(code));
    this.#socket.binaryType = "arraybuffer";
    this.#socket.onopen = () => {
      this.#opened = true;
      this.dispatchEvent(new Event("open"));
    };
    this.#socket.onmessage = (event) => this.#receive(event.data);
    this.#socket.onclose = (event) => this.#end(this.#reasonFor(event), event.code);
  }

  get opened() {
    return this.#opened;
  }

  /** Ends the stream from this side; the plug-in's code is spent by it. */
  close() {
    this.#end(EndReason.CLOSED_BY_PAGE, 1000);
    this.#socket.close();
  }

  #receive(data) {
    if (this.#ended) return;
    const receivedAt = performance.now();
    const message = data instanceof ArrayBuffer ? decodeAudioMessage(data) : null;
    if (message === null) {
      this.#end(EndReason.BAD_MESSAGE, 1003);
      this.#socket.close(1003);
      return;
    }
    message.receivedAt = receivedAt;
    this.dispatchEvent(new CustomEvent("audio", { detail: message }));
  }

  #reasonFor(event) {
    if (!this.#opened) return EndReason.NOT_ADMITTED;
    // The plug-in closes with a close frame that carries no status (1005 here); 1006 means the
    // TCP connection went away without one.
    return event.code === 1006 ? EndReason.LOST : EndReason.CLOSED_BY_PLUGIN;
  }

  #end(reason, code) {
    if (this.#ended) return;
    this.#ended = true;
    this.dispatchEvent(new CustomEvent("end", { detail: { reason, code } }));
  }
}
