// Receiving the audio stream of a Pelora Send plug-in in a browser or in Node. No dependencies.
//
// The plug-in serves one WebSocket on ws://127.0.0.1:39741 while it has a session code; the
// request path is "/" followed by the code. Each binary message is
//   u32 LE sample rate, then n interleaved stereo frames of f32 LE (left, right),
// with n = (length - 4) / 8, from 0 (a keep-alive) to 2048. A code serves one connection: when it
// ends, the user takes a new code in the plug-in's editor. See docs/stream-protocol.md.

export const BRIDGE_ADDRESS = "127.0.0.1:39741";
export const MAX_FRAMES_PER_MESSAGE = 2048;
/** The version of the message format above. A plug-in without a subprotocol speaks this one. */
export const STREAM_FORMAT_VERSION = 1;
/**
 * The code a stream closes with after a message that is not audio: 1003 (unsupported data) in
 * the range a page may send, since a browser's WebSocket takes only 1000 and 3000-4999.
 */
export const BAD_MESSAGE_CLOSE_CODE = 4003;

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

const NO_WEBSOCKET =
  "PeloraStream: this runtime has no global WebSocket (Node 20 has one only with --experimental-websocket; " +
  "Node 22 and later have it): pass one as new PeloraStream(code, { WebSocket })";

/**
 * One connection to the plug-in. Events (all on this EventTarget):
 *   "open"  — admitted;
 *   "audio" — detail { sampleRate, frameCount, samples, receivedAt } for every message,
 *             keep-alives included (frameCount 0); receivedAt is performance.now();
 *   "end"   — detail { reason: EndReason, code: close code } once, when the stream is over.
 * Never send anything on it: the plug-in ends the session on any data message.
 *
 * The connection is made once the task that created the stream is over: a stream closed in
 * that same task (React's StrictMode mounts, unmounts and mounts again at once) never reaches
 * the plug-in, so its one-use code stays good for the next stream.
 * `options.WebSocket`: the WebSocket class to use where the runtime has none of its own.
 */
export class PeloraStream extends EventTarget {
  #socket = null;
  #opened = false;
  #ended = false;

  constructor(code, { WebSocket: Socket = globalThis.WebSocket } = {}) {
    super();
    if (typeof Socket !== "function") throw new TypeError(NO_WEBSOCKET);
    this.code = code;
    afterThisTask(() => {
      if (!this.#ended) this.#connect(Socket);
    });
  }

  get opened() {
    return this.#opened;
  }

  /** Ends the stream from this side; the plug-in's code is spent by it once it was connected. */
  close() {
    this.#end(EndReason.CLOSED_BY_PAGE, 1000);
    this.#socket?.close(1000);
  }

  #connect(Socket) {
    let socket;
    try {
      socket = new Socket(streamUrl(this.code));
    } catch {
      // Not a code a URL can carry: nothing was sent, so nothing was spent.
      this.#end(EndReason.NOT_ADMITTED, 1006);
      return;
    }
    this.#socket = socket;
    socket.binaryType = "arraybuffer";
    socket.onopen = () => {
      this.#opened = true;
      this.dispatchEvent(new Event("open"));
    };
    socket.onmessage = (event) => this.#receive(event.data);
    socket.onclose = (event) => this.#end(this.#reasonFor(event.code), event.code);
    // Browsers follow a failed connection's "error" with its "close" in the same task; Node
    // 20's WebSocket fires "error" alone (a refused port, a 403). The end is reported from
    // "error" when no "close" came by the next task.
    socket.onerror = () => afterThisTask(() => this.#end(this.#reasonFor(1006), 1006));
  }

  #receive(data) {
    if (this.#ended) return;
    const receivedAt = performance.now();
    const message = data instanceof ArrayBuffer ? decodeAudioMessage(data) : null;
    if (message === null) {
      // Closed before the end is told, so that the session is over whatever a listener does.
      this.#socket.close(BAD_MESSAGE_CLOSE_CODE);
      this.#end(EndReason.BAD_MESSAGE, BAD_MESSAGE_CLOSE_CODE);
      return;
    }
    message.receivedAt = receivedAt;
    this.dispatchEvent(new CustomEvent("audio", { detail: message }));
  }

  #reasonFor(closeCode) {
    if (!this.#opened) return EndReason.NOT_ADMITTED;
    // The plug-in closes with a close frame that carries no status (1005 here); 1006 means the
    // TCP connection went away without one.
    return closeCode === 1006 ? EndReason.LOST : EndReason.CLOSED_BY_PLUGIN;
  }

  #end(reason, code) {
    if (this.#ended) return;
    this.#ended = true;
    this.dispatchEvent(new CustomEvent("end", { detail: { reason, code } }));
  }
}

// Runs `run` in a task of its own after the current one: a message to itself, which background
// tabs do not hold back the way they hold back timers.
function afterThisTask(run) {
  if (typeof MessageChannel !== "function") {
    setTimeout(run, 0);
    return;
  }
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    run();
  };
  channel.port2.postMessage(null);
}
