// Types of the player worklet's messages. The module itself exports nothing: it runs in the
// audio context's worklet scope, loaded with audioWorklet.addModule(PLAYER_WORKLET_URL), and its
// node is new AudioWorkletNode(context, PLAYER_PROCESSOR_NAME, { outputChannelCount: [2] }).

/** What the page posts to the node's port: one chunk of interleaved stereo samples (left, right). */
export type PlayerChunk = Float32Array;

/** What the node's port posts back, about every 100 ms of audio. */
export interface PlayerReport {
  /** Frames queued, not yet played. */
  bufferedFrames: number;
  /** Times the queue ran dry (each one an audible gap). */
  underruns: number;
  /** Frames thrown away to keep the delay bounded. */
  droppedFrames: number;
}
