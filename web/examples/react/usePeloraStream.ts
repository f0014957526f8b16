// A React hook that receives a Pelora Send stream and plays it: the stream opens in an effect
// and closes in the effect's clean-up. Under StrictMode React runs effect, clean-up, effect at
// once; the stream closed in that first clean-up never connects, so the one-use session code
// is still good for the second effect.
import { useEffect, useState } from "react";
import {
  PLAYER_PROCESSOR_NAME,
  PLAYER_WORKLET_URL,
  PeloraStream,
  type ReceivedAudio,
  type StreamEnd,
} from "pelora-send-receiver";
import type { PlayerReport } from "pelora-send-receiver/worklet";

export type StreamState =
  | { status: "idle" }
  | { status: "connecting" }
  | { status: "streaming"; sampleRate: number | null; report: PlayerReport | null }
  | { status: "ended"; end: StreamEnd };

/** Receives and plays the stream for `code` (as parseSessionCode returns it) while it is not null. */
export function usePeloraStream(code: string | null): StreamState {
  const [state, setState] = useState<StreamState>({ status: "idle" });
  useEffect(() => {
    if (code === null) {
      setState({ status: "idle" });
      return undefined;
    }
    const unmounted = new AbortController();
    const { signal } = unmounted;
    const stream = new PeloraStream(code);
    const player = new Player((report) => setState((s) => (s.status === "streaming" ? { ...s, report } : s)));
    setState({ status: "connecting" });
    stream.addEventListener("open", () => setState({ status: "streaming", sampleRate: null, report: null }), { signal });
    stream.addEventListener("audio", ({ detail }) => {
      setState((s) => (s.status === "streaming" && s.sampleRate !== detail.sampleRate ? { ...s, sampleRate: detail.sampleRate } : s));
      player.play(detail);
    }, { signal });
    stream.addEventListener("end", ({ detail }) => {
      player.close();
      setState({ status: "ended", end: detail });
    }, { signal });
    return () => {
      unmounted.abort(); // no state updates from a stream this component let go
      stream.close();
      player.close();
    };
  }, [code]);
  return state;
}

/**
 * Plays messages at their own rate through the package's worklet. Its AudioContext is made when
 * audio arrives, after the user's click on Connect; a browser that still holds the sound back
 * wants context.resume() from a click. PLAYER_WORKLET_URL is
 * `new URL("./receiver-worklet.js", import.meta.url)` inside the package, the form bundlers
 * look for to ship a worker's file with the app.
 */
class Player {
  #context: AudioContext | null = null;
  #node: AudioWorkletNode | null = null;
  #closed = false;

  constructor(private readonly onReport: (report: PlayerReport) => void) {}

  play({ sampleRate, frameCount, samples }: ReceivedAudio): void {
    if (this.#closed || frameCount === 0 || sampleRate === 0) return;
    if (this.#context === null || this.#context.sampleRate !== sampleRate) this.#open(sampleRate);
    // Chunks that come while the worklet loads are skipped: the player primes from the next ones.
    this.#node?.port.postMessage(samples.slice());
  }

  close(): void {
    this.#closed = true;
    this.#stop();
  }

  #open(sampleRate: number): void {
    this.#stop();
    const context = new AudioContext({ sampleRate, latencyHint: "interactive" });
    this.#context = context;
    context.audioWorklet.addModule(PLAYER_WORKLET_URL).then(() => {
      if (context !== this.#context) return; // closed or reopened at another rate meanwhile
      const node = new AudioWorkletNode(context, PLAYER_PROCESSOR_NAME, { outputChannelCount: [2] });
      node.port.onmessage = (event: MessageEvent<PlayerReport>) => this.onReport(event.data);
      node.connect(context.destination);
      this.#node = node;
    }, () => {
      // The context was closed while the module loaded: nothing to play into.
    });
  }

  #stop(): void {
    this.#node = null;
    void this.#context?.close().catch(() => {});
    this.#context = null;
  }
}
