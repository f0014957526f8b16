// Types of the player worklet's messages. The module itself exports nothing: it runs in the
// audio context's worklet scope, loaded with audioWorklet.addModule(PLAYER_WORKLET_URL), and its
// node is new AudioWorkletNode(context, PLAYER_PROCESSOR_NAME, { outputChannelCount: [2] }).
// PeloraPlayer (pelora-send-receiver/player) does all that and turns the reports into seconds.
// Import this subpath for its types only (`import type`): the module registers its processor on
// load and throws anywhere but in an audio worklet (Node, a page's own thread).

/** What the page posts to the node's port: one chunk of interleaved stereo samples (left, right). */
export type PlayerChunk = Float32Array;

/**
 * Or a new target buffer, in seconds (clamped to 0.005 .. 1), or "auto" (it follows the
 * delivery's jitter, within 0.01 .. 0.1 s); the player moves there gently. The first target
 * comes with the node: processorOptions: { targetLatency } (0.04 s if not given).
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
