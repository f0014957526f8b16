// Types of the player worklet: its constants and its messages. In an audio worklet
// (audioWorklet.addModule(PLAYER_WORKLET_URL)) it registers its processor, whose node is
// new AudioWorkletNode(context, PLAYER_PROCESSOR_NAME, { outputChannelCount: [2] });
// PeloraPlayer (pelora-send-receiver/player) does all that and turns the reports into seconds.
// Imported anywhere else, the module only gives its constants.

/** The name the processor registers under, for `new AudioWorkletNode()`. */
export declare const PLAYER_PROCESSOR_NAME: string;
/** The target buffer, in seconds, where none is given (or one that is not a number). */
export declare const DEFAULT_TARGET_LATENCY: number;
/** The adaptive target's start, in seconds, until the jitter is measured. */
export declare const AUTO_START_LATENCY: number;

/** What the page posts to the node's port: one chunk of interleaved stereo samples (left, right). */
export type PlayerChunk = Float32Array;

/**
 * Or a new target buffer, in seconds (clamped to 0.005 .. 1), or "auto" (it follows the
 * delivery's jitter, within 0.01 .. 0.1 s); the player moves there gently. The first target
 * comes with the node: processorOptions: { targetLatency } (DEFAULT_TARGET_LATENCY if not given).
 */
export interface PlayerSetting {
  targetLatency: number | "auto";
}

/** What the node's port posts back, about every 100 ms of audio. */
export interface PlayerReport {
  /** Frames queued, not yet played, when the output last asked for some. */
  bufferedFrames: number;
  /** The queue's running average (about half a second), which the player holds at the target. */
  averageFrames: number;
  /** The target now, in frames. */
  targetFrames: number;
  /** The delivery's lateness that 99 % of the audio stays within, in frames (the last half minute or so). */
  jitterFrames: number;
  /** How fast the queue is read: 1.002 is 0.2 % faster than real time (the clocks' difference, within ±0.5 %, and at most ±0.08 % more). */
  playbackRate: number;
  /** Times the queue ran dry (each one faded out and in again). */
  underruns: number;
  /** Times a backlog was cut, crossfaded. */
  cuts: number;
  /** Frames cut after a stall of the delivery (the queue more than 8 ms above the target for 50 ms). */
  droppedFrames: number;
  /** Frames skipped before the first one played: a backlog past the same ceiling while the output started (nothing heard is cut). */
  skippedFrames: number;
}
