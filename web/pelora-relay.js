// Sharing what a receiver page plays with listeners elsewhere, through a Janus WebRTC server
// (its VideoRoom plugin forwards every packet to each listener; scripts/relay.sh runs one).
// Signalling is Janus's documented WebSocket API (subprotocol "janus-protocol"); the media go
// browser to server to browser over WebRTC. Nothing here talks to the plug-in: the page that
// receives the stream shares what it received.
//
// Two modes:
//   "opus"     (the default) the player's MediaStream as stereo Opus at up to 510 kbit/s, no
//              DTX: plays in any browser, not bit for bit;
//   "lossless" the stream's own messages, unchanged, over a reliable ordered data channel that
//              the VideoRoom relays; the listener plays them through PeloraPlayer, bit for bit.
//
//   const share = await RelayShare.start({ server: "ws://192.168.1.20:39742", room: 1, pin,
//                                          secret, mode: "lossless" });
//   stream.addEventListener("audio", ({ detail }) => share.send(detail));   // lossless
//   const listener = listen({ server, room: 1, pin, context });           // elsewhere
//
// The sharer joins as the room's one publisher with the room's secret as its token; listeners
// join as subscribers with the PIN and cannot publish (the server refuses them).

import { PeloraPlayer } from "./pelora-player.js";
import { decodeAudioMessage } from "./pelora-stream.js";

export const RelayMode = Object.freeze({ OPUS: "opus", LOSSLESS: "lossless" });

/** Where a share or a listener stands: the "state" event's detail.state. */
export const RelayState = Object.freeze({
  CONNECTING: "connecting",
  WAITING: "waiting", // a listener in the room, nobody sharing into it yet
  LIVE: "live",
  ENDED: "ended", // the sharing page stopped (or this side closed): over, not a fault
  FAILED: "failed", // detail.reason says why
});

/** Why a share or a listener failed. */
export const RelayFault = Object.freeze({
  NO_SERVER: "no-server", // nothing answers at the server's address
  SERVER_GONE: "server-gone", // the server went away while connected
  NO_ROOM: "no-room",
  WRONG_PIN: "wrong-pin",
  WRONG_SECRET: "wrong-secret",
  ROOM_BUSY: "room-busy", // another page is sharing into this room
  MEDIA_FAILED: "media-failed", // WebRTC could not connect (a firewall, NAT without TURN)
  BAD_INPUT: "bad-input",
});

// The sharer's participant id in the room: listeners subscribe to it without listing the room.
const SHARER_ID = 1;
// Each listener also joins the room's roll call (this number above the room's), sending
// nothing, so that the sharer can count them: VideoRoom lists participants, not subscribers.
const ROLL_CALL_OFFSET = 1000000000;
const ROLL_CALL_MS = 2000;
const CONNECT_TIMEOUT_MS = 5000;
const REQUEST_TIMEOUT_MS = 8000;
const KEEPALIVE_MS = 20000; // the relay's sessions time out after 30 s without a request
const WAITING_RETRY_MS = 1000;
const PRESENCE_MS = 500;
const MEDIA_TIMEOUT_MS = 10000;
const OPUS_MAX_BITRATE = 510000;
const DATA_LABEL = "pelora-stream";
const LISTENER_LABEL = "pelora-listener";
// What the data channel may hold unsent (about 1.3 s of the stream) before the sharer leaves
// messages out: a stalled uplink then costs sound, not an ever longer delay.
const MAX_BUFFERED_BYTES = 512 * 1024;
// VideoRoom's error codes that this module tells apart.
const JANUS_NO_SUCH_ROOM = 426;
const JANUS_NO_SUCH_FEED = 428;
const JANUS_PUBLISHERS_FULL = 432;
const JANUS_UNAUTHORIZED = 433;
const JANUS_ID_EXISTS = 436;

class RelayError extends Error {
  constructor(fault, message) {
    super(message);
    this.fault = fault;
  }
}

/** Checks a server address: ws:// or wss:// with a host, nothing else. */
export function parseServerAddress(text) {
  let url;
  try {
    url = new URL(String(text).trim());
  } catch {
    return null;
  }
  if ((url.protocol !== "ws:" && url.protocol !== "wss:") || url.hostname === "" || url.username || url.password)
    return null;
  return `${url.protocol}//${url.host}${url.pathname === "/" ? "" : url.pathname}${url.search}`;
}

/** A room number as typed (1 to 999999999), or null. */
export function parseRoom(text) {
  const digits = String(text).trim();
  return /^[1-9][0-9]{0,8}$/.test(digits) ? Number(digits) : null;
}

// One Janus session over one WebSocket: requests by transaction, the plugin's asynchronous
// events by handle, a keep-alive, and one "gone" when the socket closes.
class JanusSession {
  #ws;
  #pending = new Map();
  #handles = new Map(); // handle id -> (message) => void
  #next = 1;
  #keepalive = null;
  id = null;
  onGone = () => {};

  static async open(server) {
    const ws = await new Promise((resolve, reject) => {
      let socket;
      try {
        socket = new WebSocket(server, "janus-protocol");
      } catch {
        reject(new RelayError(RelayFault.BAD_INPUT, `not a server address: ${server}`));
        return;
      }
      const timer = setTimeout(() => {
        socket.close();
        reject(new RelayError(RelayFault.NO_SERVER, `no answer from ${server}`));
      }, CONNECT_TIMEOUT_MS);
      socket.onopen = () => {
        clearTimeout(timer);
        resolve(socket);
      };
      socket.onerror = () => {
        clearTimeout(timer);
        reject(new RelayError(RelayFault.NO_SERVER, `nothing answers at ${server}`));
      };
    });
    const session = new JanusSession(ws);
    const created = await session.request({ janus: "create" });
    session.id = created.data.id;
    session.#keepalive = setInterval(() => session.#send({ janus: "keepalive", session_id: session.id }), KEEPALIVE_MS);
    return session;
  }

  constructor(ws) {
    this.#ws = ws;
    ws.onmessage = ({ data }) => this.#receive(data);
    ws.onclose = () => {
      this.#stop();
      for (const { reject } of this.#pending.values()) reject(new RelayError(RelayFault.SERVER_GONE, "the server went away"));
      this.#pending.clear();
      this.onGone();
    };
  }

  get open() {
    return this.#ws.readyState === WebSocket.OPEN;
  }

  /** Resolves to Janus's reply ("success", or a plugin's "event" for "message"); rejects on "error". */
  request(body) {
    return new Promise((resolve, reject) => {
      if (!this.open) {
        reject(new RelayError(RelayFault.SERVER_GONE, "the server went away"));
        return;
      }
      const transaction = `t${this.#next++}`;
      const timer = setTimeout(() => {
        this.#pending.delete(transaction);
        reject(new RelayError(RelayFault.SERVER_GONE, "the server did not answer"));
      }, REQUEST_TIMEOUT_MS);
      this.#pending.set(transaction, {
        resolve: (reply) => { clearTimeout(timer); resolve(reply); },
        reject: (error) => { clearTimeout(timer); reject(error); },
      });
      this.#send({ ...body, transaction, ...(this.id === null ? {} : { session_id: this.id }) });
    });
  }

  async attach(onEvent) {
    const reply = await this.request({ janus: "attach", plugin: "janus.plugin.videoroom" });
    this.#handles.set(reply.data.id, onEvent);
    return reply.data.id;
  }

  /** A VideoRoom request; resolves to { data, jsep } or rejects with the plugin's error. */
  async message(handle_id, body, jsep) {
    const reply = await this.request({ janus: "message", handle_id, body, ...(jsep ? { jsep } : {}) });
    const data = reply.plugindata?.data ?? {};
    if (data.error_code !== undefined) throw Object.assign(new Error(data.error ?? "refused"), { code: data.error_code });
    return { data, jsep: reply.jsep };
  }

  trickle(handle_id, candidate) {
    this.#send({ janus: "trickle", session_id: this.id, handle_id, candidate: candidate ?? { completed: true }, transaction: `t${this.#next++}` });
  }

  close() {
    this.#stop();
    if (this.open && this.id !== null) this.#send({ janus: "destroy", session_id: this.id, transaction: `t${this.#next++}` });
    this.onGone = () => {};
    this.#ws.close();
  }

  #stop() {
    if (this.#keepalive !== null) clearInterval(this.#keepalive);
    this.#keepalive = null;
  }

  #send(message) {
    if (this.open) this.#ws.send(JSON.stringify(message));
  }

  #receive(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch {
      return; // not Janus: nothing to act on
    }
    if (message.janus === "ack") return;
    const waiter = this.#pending.get(message.transaction);
    if (waiter !== undefined && (message.janus === "success" || message.janus === "error" || message.janus === "event")) {
      this.#pending.delete(message.transaction);
      if (message.janus === "error") waiter.reject(Object.assign(new Error(message.error?.reason ?? "error"), { code: message.error?.code }));
      else waiter.resolve(message);
      return;
    }
    const handler = this.#handles.get(message.sender);
    if (handler !== undefined) handler(message);
  }
}

/** The Opus line of an SDP made stereo at up to 510 kbit/s, without DTX. */
export function stereoOpus(sdp) {
  const match = /a=rtpmap:(\d+) opus\/48000\/2/i.exec(sdp);
  if (match === null) return sdp;
  const pt = match[1];
  const wanted = { stereo: "1", "sprop-stereo": "1", maxaveragebitrate: String(OPUS_MAX_BITRATE), usedtx: "0", useinbandfec: "1" };
  const fmtp = new RegExp(`a=fmtp:${pt} ([^\\r\\n]*)`);
  const existing = fmtp.exec(sdp);
  const params = new Map((existing?.[1] ?? "").split(";").filter(Boolean).map((kv) => {
    const [k, v = ""] = kv.trim().split("=");
    return [k, v];
  }));
  for (const [k, v] of Object.entries(wanted)) params.set(k, v);
  const line = `a=fmtp:${pt} ${[...params].map(([k, v]) => `${k}=${v}`).join(";")}`;
  if (existing !== null) return sdp.replace(fmtp, line);
  return sdp.replace(match[0], `${match[0]}\r\n${line}`);
}

function faultOf(error, wrongCredential) {
  if (error instanceof RelayError) return error.fault;
  switch (error.code) {
    case JANUS_NO_SUCH_ROOM: return RelayFault.NO_ROOM;
    case JANUS_UNAUTHORIZED: return wrongCredential;
    case JANUS_PUBLISHERS_FULL: case JANUS_ID_EXISTS: return RelayFault.ROOM_BUSY;
    default: return RelayFault.SERVER_GONE;
  }
}

// What both sides share: "state" events, one end, and the peer connection's watch.
class RelayPeer extends EventTarget {
  state = RelayState.CONNECTING;
  reason = null;
  mode = null;
  session = null;
  pc = null;

  _set(state, reason = null) {
    if (this.over || (state === this.state && reason === this.reason)) return;
    this.state = state;
    this.reason = reason;
    this.dispatchEvent(new CustomEvent("state", { detail: { state, reason, mode: this.mode } }));
    if (state === RelayState.ENDED || state === RelayState.FAILED) this._release();
  }

  get over() {
    return this.state === RelayState.ENDED || this.state === RelayState.FAILED;
  }

  _release() {
    this.pc?.close();
    this.session?.close();
  }

  /** Ends it from this side. */
  close() {
    this._set(RelayState.ENDED, "closed");
  }

  // The peer connection's own end: ICE that never connects, or a connection that breaks.
  _watch(pc) {
    const timer = setTimeout(() => {
      if (pc.connectionState !== "connected" && !this.over) this._set(RelayState.FAILED, RelayFault.MEDIA_FAILED);
    }, MEDIA_TIMEOUT_MS);
    pc.addEventListener("connectionstatechange", () => {
      if (pc.connectionState === "connected") clearTimeout(timer);
      if (pc.connectionState === "failed") this._set(RelayState.FAILED, RelayFault.MEDIA_FAILED);
    });
  }
}

/**
 * Shares into a room: RelayShare.start({ server, room, pin, secret, mode, mediaStream }) resolves
 * once the server has taken the offer, or rejects with `.fault` (a RelayFault). Opus needs
 * `mediaStream` (PeloraPlayer's mediaStream); lossless takes every message through send().
 * `iceServers`: RTCPeerConnection's, for a TURN server where UDP to the server is blocked.
 * Events: "state" ({ state, reason }), "listeners" ({ count }) where the server tells.
 */
export class RelayShare extends RelayPeer {
  #channel = null;
  #handle = null;
  #rollCall = null;
  listeners = null; // how many listen, once the server has said
  sent = 0;
  skipped = 0; // messages not sent because the uplink was stalled (lossless)

  static async start(options) {
    const share = new RelayShare();
    await share.#start(options);
    return share;
  }

  async #start({ server, room, pin, secret, mode = RelayMode.OPUS, mediaStream = null, iceServers = [] }) {
    const url = parseServerAddress(server);
    if (url === null || parseRoom(room) === null || typeof secret !== "string" || secret === "") {
      throw new RelayError(RelayFault.BAD_INPUT, "a server address (ws:// or wss://), a room number and the room's secret are needed");
    }
    if (mode !== RelayMode.OPUS && mode !== RelayMode.LOSSLESS) throw new RelayError(RelayFault.BAD_INPUT, `no such mode: ${mode}`);
    if (mode === RelayMode.OPUS && (mediaStream === null || mediaStream.getAudioTracks().length === 0))
      throw new RelayError(RelayFault.BAD_INPUT, "Opus needs the player's MediaStream");
    this.mode = mode;
    try {
      this.session = await JanusSession.open(url);
      this.session.onGone = () => this._set(RelayState.FAILED, RelayFault.SERVER_GONE);
      this.#handle = await this.session.attach((message) => this.#event(message));
      await this.session.message(this.#handle, {
        request: "join", ptype: "publisher", room: parseRoom(room), pin: String(pin ?? ""), id: SHARER_ID, token: secret,
        display: "Pelora Send",
      });
      const pc = new RTCPeerConnection({ bundlePolicy: "max-bundle", iceServers });
      this.pc = pc;
      this._watch(pc);
      pc.onicecandidate = ({ candidate }) => this.session.trickle(this.#handle, candidate?.toJSON() ?? null);
      if (mode === RelayMode.OPUS) {
        const track = mediaStream.getAudioTracks()[0];
        const sender = pc.addTransceiver(track, { direction: "sendonly", streams: [mediaStream] }).sender;
        const parameters = sender.getParameters();
        parameters.encodings = (parameters.encodings?.length ? parameters.encodings : [{}]).map((e) => ({ ...e, maxBitrate: OPUS_MAX_BITRATE }));
        await sender.setParameters(parameters).catch(() => {}); // a browser that ignores it keeps the SDP's cap
      } else {
        this.#channel = pc.createDataChannel(DATA_LABEL, { ordered: true });
        this.#channel.binaryType = "arraybuffer";
      }
      const offer = await pc.createOffer();
      offer.sdp = stereoOpus(offer.sdp);
      await pc.setLocalDescription(offer);
      const body = { request: "publish", display: "Pelora Send", ...(mode === RelayMode.OPUS ? { audiocodec: "opus" } : {}) };
      const { jsep } = await this.session.message(this.#handle, body, { type: offer.type, sdp: offer.sdp });
      if (jsep === undefined) throw new RelayError(RelayFault.SERVER_GONE, "the server sent no answer");
      await pc.setRemoteDescription({ type: jsep.type, sdp: stereoOpus(jsep.sdp) });
      this.#rollCall = setInterval(() => this.#countListeners(parseRoom(room)), ROLL_CALL_MS);
      const live = () => this._set(RelayState.LIVE);
      if (this.#channel !== null) this.#channel.onopen = live;
      else pc.addEventListener("connectionstatechange", () => { if (pc.connectionState === "connected") live(); });
    } catch (error) {
      const fault = faultOf(error, RelayFault.WRONG_SECRET);
      this._set(RelayState.FAILED, fault);
      throw error instanceof RelayError ? error : new RelayError(fault, error.message);
    }
  }

  /** Lossless: passes one of the stream's messages on ({ sampleRate, samples } or an ArrayBuffer). */
  send(message) {
    if (this.#channel === null || this.#channel.readyState !== "open") return false;
    if (this.#channel.bufferedAmount > MAX_BUFFERED_BYTES) {
      this.skipped++;
      return false;
    }
    const bytes = message instanceof ArrayBuffer ? message : encodeMessage(message);
    this.#channel.send(bytes);
    this.sent++;
    return true;
  }

  async #countListeners(room) {
    if (this.over) return;
    try {
      const { data } = await this.session.message(this.#handle, { request: "listparticipants", room: room + ROLL_CALL_OFFSET });
      const count = (data.participants ?? []).length;
      if (count === this.listeners) return;
      this.listeners = count;
      this.dispatchEvent(new CustomEvent("listeners", { detail: { count } }));
    } catch {
      // A server without the roll call: the count stays unknown. A lost server ends the share.
    }
  }

  #event(message) {
    if (message.janus === "hangup") this._set(RelayState.FAILED, RelayFault.MEDIA_FAILED);
  }

  _release() {
    clearInterval(this.#rollCall);
    super._release();
  }
}

/** One of the stream's messages as it came: u32 LE rate, then the interleaved f32 LE frames. */
function encodeMessage({ sampleRate, samples }) {
  const bytes = new ArrayBuffer(4 + 4 * samples.length);
  new DataView(bytes).setUint32(0, sampleRate, true);
  new Float32Array(bytes, 4).set(samples);
  return bytes;
}

/**
 * Listens to a room: listen({ server, room, pin, context }) returns a RelayListener at once.
 * `context`: an AudioContext of the page's (the listener plays into context.destination unless
 * `connect: false`; for lossless it must run at the stream's rate, 48 kHz). Events: "state"
 * ({ state, reason, mode }), "message" (lossless: { sampleRate, frameCount, samples,
 * receivedAt, bytes }), "figures" (about once a second: { latency, lost, received, jitter }).
 * `iceServers`: RTCPeerConnection's, for a TURN server where UDP to the server is blocked.
 * `output`: the AudioNode the sound comes out of, once live.
 */
export function listen(options) {
  const listener = new RelayListener();
  listener.start(options);
  return listener;
}

export class RelayListener extends RelayPeer {
  output = null;
  player = null;
  messages = 0;
  figures = { latency: null, lost: 0, received: 0, jitter: null, underruns: 0 };
  #handle = null;
  #options = null;
  #retry = null;
  #stats = null;
  #presence = null;
  #audio = null;

  async start({ server, room, pin, context, connect = true, targetLatency, iceServers = [] }) {
    this.#options = { room: parseRoom(room), pin: String(pin ?? ""), context, connect, targetLatency, iceServers };
    const url = parseServerAddress(server);
    if (url === null || this.#options.room === null) {
      this._set(RelayState.FAILED, RelayFault.BAD_INPUT);
      return;
    }
    try {
      this.session = await JanusSession.open(url);
      if (this.over) return this.session.close();
      this.session.onGone = () => this._set(RelayState.FAILED, RelayFault.SERVER_GONE);
      this.#handle = await this.session.attach((message) => this.#event(message));
      await this.#join();
      if (!this.over) await this.#answerRollCall();
    } catch (error) {
      this._set(RelayState.FAILED, faultOf(error, RelayFault.WRONG_PIN));
    }
  }

  async #join() {
    if (this.over) return;
    const { room, pin } = this.#options;
    let reply;
    try {
      reply = await this.session.message(this.#handle, { request: "join", ptype: "subscriber", room, pin, streams: [{ feed: SHARER_ID }] });
    } catch (error) {
      if (error.code === JANUS_NO_SUCH_FEED) {
        // The room is there and the PIN good, but nobody shares into it yet.
        this._set(RelayState.WAITING);
        this.#retry = setTimeout(() => this.#join().catch((e) => this._set(RelayState.FAILED, faultOf(e, RelayFault.WRONG_PIN))), WAITING_RETRY_MS);
        return;
      }
      throw error;
    }
    if (reply.jsep === undefined) throw new RelayError(RelayFault.SERVER_GONE, "the server offered nothing");
    await this.#answer(reply.jsep);
  }

  async #answer(jsep) {
    const pc = new RTCPeerConnection({ bundlePolicy: "max-bundle", iceServers: this.#options.iceServers });
    this.pc = pc;
    this._watch(pc);
    this.mode = /\r\nm=audio /.test(jsep.sdp) ? RelayMode.OPUS : RelayMode.LOSSLESS;
    if (this.mode === RelayMode.LOSSLESS) await this.#makePlayer();
    pc.onicecandidate = ({ candidate }) => this.session.trickle(this.#handle, candidate?.toJSON() ?? null);
    pc.ontrack = ({ track, streams }) => this.#playTrack(track, streams[0] ?? new MediaStream([track]));
    // Live once the media path to the server stands: VideoRoom opens its data channel to a
    // listener only with the first message it forwards, which a silent sharer never sends.
    pc.addEventListener("connectionstatechange", () => {
      if (pc.connectionState === "connected") this._set(RelayState.LIVE);
    });
    // VideoRoom names the channel it forwards on by itself (the sharer's own label is not kept).
    pc.ondatachannel = ({ channel }) => {
      if (channel.label !== LISTENER_LABEL) this.#playChannel(channel);
    };
    await pc.setRemoteDescription({ type: jsep.type, sdp: stereoOpus(jsep.sdp) });
    // Janus forwards data to a subscriber only once a channel of the association is open, and
    // opens its own only to forward: a channel of ours, never written to, starts it.
    if (this.mode === RelayMode.LOSSLESS) pc.createDataChannel(LISTENER_LABEL);
    const answer = await pc.createAnswer();
    answer.sdp = stereoOpus(answer.sdp);
    await pc.setLocalDescription(answer);
    await this.session.message(this.#handle, { request: "start" }, { type: answer.type, sdp: answer.sdp });
    this.#stats = setInterval(() => this.#measure(), 1000);
    // VideoRoom tells a subscriber of the sharer's audio that it left, but not one of its data
    // alone: whether the sharer still publishes is asked, twice a second.
    this.#presence = setInterval(() => this.#checkSharer(), PRESENCE_MS);
  }

  async #answerRollCall() {
    const { room, pin } = this.#options;
    try {
      const handle = await this.session.attach(() => {});
      await this.session.message(handle, { request: "join", ptype: "publisher", room: room + ROLL_CALL_OFFSET, pin, display: "listener" });
    } catch {
      // A server without the roll call: the sharer sees no count, the sound is the same.
    }
  }

  async #checkSharer() {
    if (this.over) return;
    try {
      const { data } = await this.session.message(this.#handle, { request: "listparticipants", room: this.#options.room });
      const sharer = (data.participants ?? []).find((p) => p.id === SHARER_ID);
      if (sharer === undefined || sharer.publisher === false) this._set(RelayState.ENDED, "ended");
    } catch (error) {
      if (error.code === JANUS_NO_SUCH_ROOM) this._set(RelayState.ENDED, "ended");
      // A lost server is reported by the session itself.
    }
  }

  #playTrack(track, stream) {
    const { context, connect } = this.#options;
    // Chromium renders a remote track into Web Audio only while a media element also plays it.
    this.#audio = new Audio();
    this.#audio.muted = true;
    this.#audio.srcObject = stream;
    this.#audio.play().catch(() => {});
    const source = context.createMediaStreamSource(stream);
    this.output = source;
    if (connect) source.connect(context.destination);
    track.addEventListener("ended", () => this._set(RelayState.ENDED, "ended"));
  }

  // Lossless: the player is made before the offer is answered, so that it takes the first message.
  async #makePlayer() {
    const { context, connect, targetLatency } = this.#options;
    const player = await PeloraPlayer.create(context, targetLatency === undefined ? {} : { targetLatency });
    this.player = player;
    this.output = player.node;
    if (connect) player.node.connect(context.destination);
    player.addEventListener("figures", ({ detail }) => {
      this.figures.underruns = detail.underruns;
      this.playerFigures = detail;
    });
  }

  #playChannel(channel) {
    channel.binaryType = "arraybuffer";
    channel.onmessage = ({ data }) => {
      const message = data instanceof ArrayBuffer ? decodeAudioMessage(data) : null;
      if (message === null) return; // not one of the stream's messages: nothing to play
      message.receivedAt = performance.now();
      message.bytes = data;
      this.messages++;
      this.dispatchEvent(new CustomEvent("message", { detail: message }));
      if (message.frameCount > 0) this.player.push(message);
    };
    channel.onclose = () => this._set(RelayState.ENDED, "ended");
  }

  async #measure() {
    if (this.pc === null || this.over) return;
    const report = await this.pc.getStats();
    let rtt = null;
    report.forEach((s) => {
      if (s.type === "candidate-pair" && s.nominated && s.currentRoundTripTime !== undefined) rtt = s.currentRoundTripTime;
      if (s.type === "inbound-rtp" && s.kind === "audio") {
        this.figures.lost = s.packetsLost ?? 0;
        this.figures.received = s.packetsReceived ?? 0;
        this.figures.jitter = s.jitter ?? null;
        this.figures.jitterBuffer = s.jitterBufferEmittedCount > 0 ? s.jitterBufferDelay / s.jitterBufferEmittedCount : null;
      }
    });
    const context = this.#options.context;
    const output = (context.baseLatency || 0) + (context.outputLatency || 0);
    const buffer = this.mode === RelayMode.OPUS ? this.figures.jitterBuffer ?? 0 : this.playerFigures?.averageLatency ?? 0;
    // From the server on: half the round trip, the buffer here and the audio output.
    this.figures.latency = rtt === null ? null : rtt / 2 + buffer + output;
    this.dispatchEvent(new CustomEvent("figures", { detail: { ...this.figures } }));
  }

  #event(message) {
    if (message.janus === "hangup") {
      this._set(RelayState.ENDED, "ended");
      return;
    }
    const data = message.plugindata?.data;
    if (data === undefined) return;
    // The sharer left or stopped: VideoRoom tells its subscribers, then takes their streams away.
    if (data.unpublished !== undefined || data.leaving !== undefined || data.left !== undefined ||
        (data.videoroom === "updated" && Array.isArray(data.streams) && !data.streams.some((s) => s.active !== false)))
      this._set(RelayState.ENDED, "ended");
  }

  _release() {
    clearTimeout(this.#retry);
    clearInterval(this.#stats);
    clearInterval(this.#presence);
    this.player?.close();
    if (this.#audio !== null) this.#audio.srcObject = null;
    super._release();
  }
}
