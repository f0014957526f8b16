// Types of pelora-send-receiver/player: the stream's audio played in a page's own Web Audio graph.

import type { AudioMessage } from "./pelora-stream.js";

export { DEFAULT_TARGET_LATENCY, PLAYER_PROCESSOR_NAME } from "./receiver-worklet.js";
/**
 * The player's AudioWorklet module beside this module, for `audioWorklet.addModule()`; null
 * where the code runs without a module URL (a bundle in a plain script): then give the address.
 */
export declare const PLAYER_WORKLET_URL: string | null;

/** The player's figures, about every 100 ms of its output. Times in seconds. */
export interface PlayerFigures {
  /** Audio queued when the output last asked for some. */
  bufferedLatency: number;
  /** The queue's running average (about half a second), which the player holds at the target. */
  averageLatency: number;
  /** The buffer the player holds now (with "auto", as the jitter needs). */
  targetLatency: number;
  /** The delivery's lateness that 99 % of the audio stays within, over the last half minute or so. */
  jitter: number;
  /** How fast the queue is read: 1.002 is 0.2 % faster than real time (the clocks' difference, within ±0.5 %, and at most ±0.08 % more). */
  playbackRate: number;
  /** Times the queue ran dry (each one faded out and in again). */
  underruns: number;
  /** Times a backlog was cut, crossfaded (after a stall of the delivery). */
  cuts: number;
  /** Frames cut after a stall of the delivery (the queue more than 8 ms above the target for 50 ms). */
  droppedFrames: number;
  /** Frames skipped before the first one played: a backlog past the same ceiling while the output started (nothing heard is cut). */
  skippedFrames: number;
}

export interface PeloraPlayerOptions {
  /**
   * The buffer to hold, in seconds (0.005 .. 1), or "auto": it follows the delivery's jitter (a
   * high quantile of the chunks' lateness plus 4 ms, within 0.01 .. 0.1 s), rising at once and
   * falling by 0.3 ms a second. Default DEFAULT_TARGET_LATENCY.
   */
  targetLatency?: number | "auto";
  /**
   * Where the package's receiver-worklet.js is served, if not beside this module
   * (PLAYER_WORKLET_URL): for a bundler that does not ship that file with the app.
   */
  workletUrl?: string | URL;
}

export interface PeloraPlayerEventMap {
  figures: CustomEvent<PlayerFigures>;
}

/**
 * Plays a stream's messages at a steady, low latency, adapting its reading rate slightly to the
 * sender's clock. Its output is an AudioNode (two channels at the context's rate) and, on
 * request, a MediaStream.
 */
export declare class PeloraPlayer extends EventTarget {
  /**
   * A player in `context` (which must run at the stream's rate), connected to nothing yet.
   * Rejects with an Error naming the address when the worklet module does not load.
   */
  static create(context: BaseAudioContext, options?: PeloraPlayerOptions): Promise<PeloraPlayer>;
  /** Use PeloraPlayer.create: the worklet module must be loaded first. */
  constructor(context: BaseAudioContext, targetLatency?: number | "auto");
  /** The output: connect it to the speakers, analysers, effects. */
  readonly node: AudioWorkletNode;
  readonly context: BaseAudioContext;
  /** The output as a stereo MediaStream (MediaRecorder, WebRTC), made on first use. */
  readonly mediaStream: MediaStream;
  /** The latest figures. */
  readonly figures: PlayerFigures;
  /**
   * The target as set, in seconds or "auto"; set it at any time (the player moves there gently).
   * The target in force is `figures.targetLatency`.
   */
  targetLatency: number | "auto";
  /**
   * Queues a message; false (nothing played) when its rate is not the context's, it has no
   * frames, or the context is not running (the player primes from the messages after).
   */
  push(message: Pick<AudioMessage, "sampleRate" | "samples">): boolean;
  /** Disconnects the node and ends the MediaStream's track. */
  close(): void;
  addEventListener<K extends keyof PeloraPlayerEventMap>(
    type: K, listener: (this: PeloraPlayer, event: PeloraPlayerEventMap[K]) => void,
    options?: boolean | AddEventListenerOptions): void;
  addEventListener(type: string, listener: EventListenerOrEventListenerObject | null,
    options?: boolean | AddEventListenerOptions): void;
  removeEventListener<K extends keyof PeloraPlayerEventMap>(
    type: K, listener: (this: PeloraPlayer, event: PeloraPlayerEventMap[K]) => void,
    options?: boolean | EventListenerOptions): void;
  removeEventListener(type: string, listener: EventListenerOrEventListenerObject | null,
    options?: boolean | EventListenerOptions): void;
}
