// A receiver component: a code field and the stream's state, in React's StrictMode.
import { StrictMode, useState, type FormEvent } from "react";
import { EndReason, parseSessionCode } from "pelora-send-receiver";
import { usePeloraStream, type StreamState } from "./usePeloraStream";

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
      return state.sampleRate === null ? "On air." : `On air at ${state.sampleRate} Hz.`;
    case "ended":
      return END_TEXT[state.end.reason];
  }
}

export function Receiver() {
  const [typed, setTyped] = useState("");
  const [code, setCode] = useState<string | null>(null);
  const state = usePeloraStream(code);
  const connect = (event: FormEvent) => {
    event.preventDefault();
    setCode(parseSessionCode(typed));
  };
  return (
    <section aria-label="DAW">
      <form onSubmit={connect}>
        <input value={typed} onChange={(e) => setTyped(e.target.value)} placeholder="1234 5678" inputMode="numeric" />
        <button type="submit">Connect</button>
        <button type="button" onClick={() => setCode(null)}>Disconnect</button>
      </form>
      <p role="status">{describe(state)}</p>
    </section>
  );
}

export function App() {
  return (
    <StrictMode>
      <Receiver />
    </StrictMode>
  );
}
