// A receiver component: a code field and the stream's state, in React's StrictMode.
import { StrictMode, useState, type FormEvent } from "react";
import { EndReason, parseSessionCode } from "pelora-send-receiver";
import { usePeloraStream, type ReceiverOptions, type StreamState } from "./usePeloraStream";

const END_TEXT: Record<EndReason, string> = {
  [EndReason.NOT_ADMITTED]: "Not admitted: check the code in the plug-in's editor.",
  [EndReason.CLOSED_BY_PLUGIN]: "The plug-in ended the stream. Get a new code to listen again.",
  [EndReason.LOST]: "The connection was lost. Get a new code to listen again.",
  [EndReason.CLOSED_BY_PAGE]: "Disconnected.",
  [EndReason.BAD_MESSAGE]: "The stream sent a message this page does not understand.",
};

function describe(state: StreamState): string {
  switch (state.status) {
    case "idle":
      return "Type the code the plug-in's editor shows after \"Получить код\".";
    case "connecting":
      return "Connecting…";
    case "streaming":
      if (state.playerError !== null) return `Receiving, but the player did not start: ${state.playerError}`;
      return state.sampleRate === null ? "On air." : `On air at ${state.sampleRate} Hz.`;
    case "ended":
      return END_TEXT[state.end.reason];
  }
}

export function Receiver(options: ReceiverOptions) {
  const [typed, setTyped] = useState("");
  const [invalid, setInvalid] = useState(false);
  const { state, connect, disconnect, startSound } = usePeloraStream(options);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const code = parseSessionCode(typed);
    setInvalid(code === null);
    if (code !== null) connect(code); // inside the click: the sound may start
  };
  const live = state.status === "connecting" || state.status === "streaming";
  return (
    <section aria-label="DAW">
      <form onSubmit={submit}>
        <input value={typed} onChange={(e) => setTyped(e.target.value)} placeholder="1234 5678" inputMode="numeric" />
        <button type="submit">Connect</button>
        <button type="button" onClick={disconnect} disabled={!live}>Disconnect</button>
      </form>
      {state.status === "streaming" && state.soundHeldBack && (
        <button type="button" onClick={startSound}>Start sound</button>
      )}
      <p role="status">{invalid ? "A session code is eight digits, as the plug-in's editor shows it." : describe(state)}</p>
    </section>
  );
}

export function App(options: ReceiverOptions) {
  return (
    <StrictMode>
      <Receiver {...options} />
    </StrictMode>
  );
}
