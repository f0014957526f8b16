// A React hook that receives a Pelora Send stream and plays it through the package's
// PeloraPlayer. The stream opens in an effect and closes in the effect's clean-up. Under
// StrictMode React runs effect, clean-up, effect at once; the stream closed in that first
// clean-up never connects, so the one-use session code is still good for the second effect.
//
// Browsers start sound only from a click: `connect` (call it from the click on Connect) opens
// the AudioContext there, at the most common rate. A stream at another rate gets a context of
// its own, which the browser may hold back until `startSound` is called from another click.
import { useCallback, useEffect, useRef, useState } from "react";
import { PeloraStream, type StreamEnd } from "pelora-send-receiver";
import { PeloraPlayer, type PlayerFigures } from "pelora-send-receiver/player";

export type StreamState =
  | { status: "idle" }
  | { status: "connecting" }
  | {
      status: "streaming";
      sampleRate: number | null;
      figures: PlayerFigures | null;
      /** The browser holds the sound back until startSound() is called from a click. */
      soundHeldBack: boolean;
      /** Why the player did not start (its worklet did not load, say): the stream goes on, silent. */
      playerError: string | null;
    }
  | { status: "ended"; end: StreamEnd };

export interface ReceiverOptions {
  /** Where the package's receiver-worklet.js is served, for a bundler that does not ship it. */
  workletUrl?: string;
  /** The buffer the player holds, in seconds. */
  targetLatency?: number;
}

export interface Receiver {
  state: StreamState;
  /** Connects with `code` (as parseSessionCode returns it), again too; call it from a click. */
  connect(code: string): void;
  disconnect(): void;
  /** Lets held-back sound start; call it from a click. */
  startSound(): void;
}

const LIKELY_RATE = 48000;

// One Connect: a new object each time, so that the same code connects again.
interface Session {
  code: string;
}

export function usePeloraStream({ workletUrl, targetLatency }: ReceiverOptions = {}): Receiver {
  const [session, setSession] = useState<Session | null>(null);
  const [state, setState] = useState<StreamState>({ status: "idle" });
  const context = useRef<AudioContext | null>(null);

  const connect = useCallback((code: string) => {
    if (context.current === null || context.current.state === "closed") {
      context.current = new AudioContext({ sampleRate: LIKELY_RATE, latencyHint: "interactive" });
    }
    void context.current.resume().catch(() => {});
    setSession({ code });
  }, []);
  const disconnect = useCallback(() => setSession(null), []);
  const startSound = useCallback(() => {
    void context.current?.resume().catch(() => {});
  }, []);

  useEffect(() => {
    if (session === null) return undefined;
    const unmounted = new AbortController();
    const { signal } = unmounted;
    const stream = new PeloraStream(session.code);
    const update = (change: Partial<Extract<StreamState, { status: "streaming" }>>) =>
      setState((s) => (s.status === "streaming" ? { ...s, ...change } : s));
    let player: PeloraPlayer | null = null; // once its worklet has loaded
    let playerRate = 0;
    const closePlayer = () => {
      player?.close();
      player = null;
    };

    // A player in a context at `rate`: the click's context where the rates agree, else a new one.
    const openPlayer = (rate: number) => {
      closePlayer();
      playerRate = rate;
      if (context.current === null || context.current.state === "closed" || context.current.sampleRate !== rate) {
        void context.current?.close().catch(() => {});
        context.current = new AudioContext({ sampleRate: rate, latencyHint: "interactive" });
      }
      const audio = context.current;
      audio.onstatechange = () => update({ soundHeldBack: audio.state === "suspended" });
      update({ sampleRate: rate, soundHeldBack: audio.state === "suspended" });
      const options = { ...(workletUrl === undefined ? {} : { workletUrl }), ...(targetLatency === undefined ? {} : { targetLatency }) };
      PeloraPlayer.create(audio, options).then((created) => {
        if (signal.aborted || playerRate !== rate) {
          created.close(); // the stream ended, or another rate came, while the worklet loaded
          return;
        }
        created.node.connect(audio.destination);
        created.addEventListener("figures", ({ detail }) => update({ figures: detail }), { signal });
        player = created;
      }, (error: unknown) => {
        if (!signal.aborted) update({ playerError: error instanceof Error ? error.message : String(error) });
      });
    };

    setState({ status: "connecting" });
    stream.addEventListener("open", () => {
      setState({ status: "streaming", sampleRate: null, figures: null, soundHeldBack: false, playerError: null });
    }, { signal });
    stream.addEventListener("audio", ({ detail }) => {
      if (detail.frameCount === 0 || detail.sampleRate === 0) return;
      if (detail.sampleRate !== playerRate) openPlayer(detail.sampleRate);
      // Messages that come while the worklet loads are not queued: the player primes from the next ones.
      player?.push(detail);
    }, { signal });
    stream.addEventListener("end", ({ detail }) => {
      closePlayer();
      setState({ status: "ended", end: detail });
    }, { signal });
    return () => {
      stream.close(); // its "end" (closed by the page) still reaches this component: "Disconnected."
      unmounted.abort();
      closePlayer();
    };
  }, [session, workletUrl, targetLatency]);

  // The context goes with the component.
  useEffect(() => () => {
    void context.current?.close().catch(() => {});
    context.current = null;
  }, []);

  return { state, connect, disconnect, startSound };
}
