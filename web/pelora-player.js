// Playing a Pelora Send stream in a page's own Web Audio graph. No dependencies.
//
// The player is an AudioWorkletNode (receiver-worklet.js) that takes the stream's messages and
// plays them at a steady, low latency: it holds a target buffer (DEFAULT_TARGET_LATENCY unless
// set otherwise, or "auto": as much as the delivery's jitter needs) by reading at the sender's
// rate, so neither the sender's clock running ahead of the sound card nor one running behind it
// ever cuts the sound; after a stall of the delivery it drops the backlog at once, crossfaded.
// Its output is an ordinary AudioNode: connect it to the speakers, an AnalyserNode, effects, or
// take it as a MediaStream for a MediaRecorder or a WebRTC call. See docs/stream-protocol.md.
//
//   const context = new AudioContext({ sampleRate: 48000 });   // the stream's rate
//   const player = await PeloraPlayer.create(context);
//   player.node.connect(context.destination);
//   stream.addEventListener("audio", (event) => player.push(event.detail));

import { AUTO_START_LATENCY, DEFAULT_TARGET_LATENCY, PLAYER_PROCESSOR_NAME } from "./receiver-worklet.js";

export { DEFAULT_TARGET_LATENCY, PLAYER_PROCESSOR_NAME };

/**
 * The player's AudioWorklet module, for audioWorklet.addModule(): the file beside this module,
 * written in the form bundlers look for to ship such a file with the app; null where the code
 * runs without a module URL of its own (a bundle in a plain script, such as esbuild's default
 * output): then the worklet's address must be given.
 */
export const PLAYER_WORKLET_URL = workletBesideThisModule();

function workletBesideThisModule() {
  try {
    return new URL("./receiver-worklet.js", import.meta.url).href;
  } catch {
    return null; // import.meta.url is not a URL here
  }
}

const REPORT_FIELDS = [
  "bufferedFrames", "averageFrames", "targetFrames", "jitterFrames", "playbackRate", "underruns", "cuts", "droppedFrames", "skippedFrames",
];

/** A target as the worklet takes it: "auto", or seconds (a number; nonsense is the worklet's to clamp). */
function targetSetting(target) {
  return target === "auto" ? "auto" : Number(target);
}

const loaded = new WeakMap(); // context -> Map(url -> the promise of that worklet module)

/**
 * Loads the player's worklet module from `url` into `context` once (another call waits for the
 * same). A load that failed is forgotten, so that a later call can try again or elsewhere, and
 * rejects with an error that names the address.
 */
function loadWorklet(context, url) {
  if (url === null) {
    return Promise.reject(new Error(
      "PeloraPlayer: this code runs without a module URL (a bundle in a plain script), so the worklet " +
      "receiver-worklet.js cannot be found beside it: serve that file of the package and pass its address " +
      "as PeloraPlayer.create(context, { workletUrl })"));
  }
  const href = String(url);
  let modules = loaded.get(context);
  if (modules === undefined) loaded.set(context, (modules = new Map()));
  let loading = modules.get(href);
  if (loading === undefined) {
    loading = context.audioWorklet.addModule(href).catch((error) => {
      modules.delete(href);
      throw new Error(
        `PeloraPlayer: the worklet module did not load from ${href} (${error?.name ?? "Error"}: ${error?.message ?? error}): ` +
        "serve the package's receiver-worklet.js there, or pass its address as { workletUrl }", { cause: error });
    });
    modules.set(href, loading);
  }
  return loading;
}

/**
 * Events: "figures" — detail as `figures`, about ten times a second while the context runs.
 */
export class PeloraPlayer extends EventTarget {
  #context;
  #node;
  #streamDestination = null;
  #figures;
  #target;

  /**
   * Resolves to a player in `context`, not yet connected to anything. `targetLatency`: the
   * buffer the player holds, in seconds (0.005 to 1), or "auto" (it follows the delivery's
   * jitter, 0.01 to 0.1 s). `workletUrl`: where receiver-worklet.js is served, if not next to
   * this module (PLAYER_WORKLET_URL). Rejects when the worklet module does not load, with an
   * Error that says from where (its `cause`: the browser's own error).
   */
  static async create(context, { targetLatency = DEFAULT_TARGET_LATENCY, workletUrl } = {}) {
    await loadWorklet(context, workletUrl ?? PLAYER_WORKLET_URL);
    return new PeloraPlayer(context, targetLatency);
  }

  /** Use PeloraPlayer.create, which loads the worklet module first. */
  constructor(context, targetLatency = DEFAULT_TARGET_LATENCY) {
    super();
    this.#context = context;
    this.#target = targetSetting(targetLatency);
    this.#node = new AudioWorkletNode(context, PLAYER_PROCESSOR_NAME, {
      numberOfInputs: 0,
      outputChannelCount: [2],
      processorOptions: { targetLatency: this.#target },
    });
    const firstTarget = this.#target === "auto" ? AUTO_START_LATENCY : this.#target;
    this.#figures = this.#convert({
      bufferedFrames: 0, averageFrames: 0, targetFrames: firstTarget * context.sampleRate, jitterFrames: 0,
      playbackRate: 1, underruns: 0, cuts: 0, droppedFrames: 0, skippedFrames: 0,
    });
    this.#node.port.onmessage = (event) => {
      if (!REPORT_FIELDS.every((field) => typeof event.data?.[field] === "number")) return;
      this.#figures = this.#convert(event.data);
      this.dispatchEvent(new CustomEvent("figures", { detail: this.#figures }));
    };
  }

  /** The player's output, two channels at the context's rate: connect it wherever it should go. */
  get node() {
    return this.#node;
  }

  get context() {
    return this.#context;
  }

  /**
   * The player's output as a MediaStream with one stereo audio track, made on first use. It
   * carries sound while the context runs, whether or not the node is also connected elsewhere.
   */
  get mediaStream() {
    if (this.#streamDestination === null) {
      this.#streamDestination = this.#context.createMediaStreamDestination();
      this.#streamDestination.channelCount = 2;
      this.#node.connect(this.#streamDestination);
    }
    return this.#streamDestination.stream;
  }

  /**
   * The latest figures: `bufferedLatency` (seconds queued now), `averageLatency` (the queue's
   * running average, which the player holds at `targetLatency`, the target now), `jitter` (the
   * delivery's lateness that 99 % of the audio stays within, measured over the last half
   * minute or so), `playbackRate` (how fast the queue is read: 1.002 is 0.2 % faster than real
   * time), `underruns` (times the queue ran dry), `cuts` and `droppedFrames` (times and frames
   * cut after a stall of the delivery), `skippedFrames` (a backlog skipped before the first
   * frame played, when the output started late: nothing heard is cut).
   */
  get figures() {
    return this.#figures;
  }

  /** The target as set: seconds, or "auto" (the target now is in `figures.targetLatency`). */
  get targetLatency() {
    return this.#target;
  }

  /**
   * Sets the buffer to hold, in seconds (clamped to 0.005 .. 1), or "auto"; the player moves
   * there gently.
   */
  set targetLatency(target) {
    this.#target = targetSetting(target);
    this.#node.port.postMessage({ targetLatency: this.#target });
  }

  /**
   * Queues one message as PeloraStream's "audio" event or decodeAudioMessage gives it
   * ({ sampleRate, samples }). Returns false, playing nothing, when its rate is not the
   * context's (make a new AudioContext at the new rate), it has no frames, or the context is not
   * running: a suspended context (no click yet) plays nothing, and what came meanwhile would
   * only be a backlog to cut once it runs, so the player primes from the messages after.
   */
  push(message) {
    if (message.sampleRate !== this.#context.sampleRate || message.samples.length < 2) return false;
    if (this.#context.state !== "running") return false;
    const copy = message.samples.slice(); // the message's own buffer stays the page's
    this.#node.port.postMessage(copy, [copy.buffer]);
    return true;
  }

  /** Disconnects the player; its MediaStream's track ends. The context stays the page's. */
  close() {
    this.#node.port.onmessage = null;
    this.#node.disconnect();
    if (this.#streamDestination !== null) {
      for (const track of this.#streamDestination.stream.getTracks()) track.stop();
    }
  }

  #convert(report) {
    const rate = this.#context.sampleRate;
    return {
      bufferedLatency: report.bufferedFrames / rate,
      averageLatency: report.averageFrames / rate,
      targetLatency: report.targetFrames / rate,
      jitter: report.jitterFrames / rate,
      playbackRate: report.playbackRate,
      underruns: report.underruns,
      cuts: report.cuts,
      droppedFrames: report.droppedFrames,
      skippedFrames: report.skippedFrames,
    };
  }
}
