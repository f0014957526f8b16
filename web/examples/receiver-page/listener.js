// The listener page: opens the room its link names (listen.html#server=ws://…&room=1&pin=…),
// plays what the sharing page sends into it and shows the state, the mode, the latency and the
// losses. The link's part after "#" never leaves the browser: the web server that serves this
// page does not see the PIN. window.peloraListener holds the listener, for tests and the console.

import { RelayFault, RelayMode, RelayState, listen, parseRoom, parseServerAddress } from "./pelora-relay.js";

const $ = (id) => document.getElementById(id);
const NO_VALUE = "–";
const RATE = 48000; // the stream's rate, at which lossless plays

const link = new URLSearchParams(location.hash.slice(1));
const server = parseServerAddress(link.get("server") ?? "");
const room = parseRoom(link.get("room") ?? "");
const pin = link.get("pin") ?? "";

const FAULT_TEXT = {
  [RelayFault.NO_SERVER]: () => `Nothing answers at ${server}: the server is not running, or this machine cannot reach it.`,
  [RelayFault.SERVER_GONE]: () => "The server went away: the stream has stopped.",
  [RelayFault.NO_ROOM]: () =>
    `There is no room ${room} on this server: check the link, or ask for a new one (a restarted server has new rooms and PINs).`,
  [RelayFault.WRONG_PIN]: () => "The server refused this PIN: check the link you were given.",
  [RelayFault.MEDIA_FAILED]: () =>
    "The server answered, but the sound could not get through (a firewall, or NAT without a TURN server).",
  [RelayFault.BAD_INPUT]: () => "This link does not name a server, a room and a PIN.",
};
const MODE_TEXT = {
  [RelayMode.OPUS]: "Opus (stereo, up to 510 kbit/s)",
  [RelayMode.LOSSLESS]: "lossless (every sample as the DAW sent it)",
};

const page = { listener: null, context: null, renders: 0, lastLosses: 0 };
window.peloraListener = page;

function show(state, text) {
  document.body.dataset.state = state;
  $("state").textContent = text;
  $("listen").disabled = state === "connecting" || state === "waiting" || state === "live";
}

function stateText({ state, reason }) {
  switch (state) {
    case RelayState.CONNECTING: return `Connecting to ${server} …`;
    case RelayState.WAITING: return "In the room: nobody is sharing into it yet. This page plays as soon as someone does.";
    case RelayState.LIVE: return "Live: playing.";
    case RelayState.ENDED: return reason === "closed" ? "Stopped." : "The sharing page stopped sharing: the stream has ended.";
    default: return (FAULT_TEXT[reason] ?? (() => `Failed: ${reason}.`))();
  }
}

function start() {
  page.context?.close().catch(() => {});
  // Created inside the click, where browsers let sound start.
  page.context = new AudioContext({ sampleRate: RATE, latencyHint: "interactive" });
  const listener = listen({ server, room, pin, context: page.context });
  page.listener = listener;
  page.lastLosses = 0;
  show("connecting", stateText({ state: RelayState.CONNECTING }));
  listener.addEventListener("state", ({ detail }) => {
    if (page.listener !== listener) return;
    show(detail.state, stateText(detail));
    if (listener.over) page.context.close().catch(() => {});
  });
  listener.addEventListener("figures", () => {
    if (page.listener === listener) render();
  });
}

function losses(listener) {
  if (listener.mode === RelayMode.OPUS) {
    const { lost, received } = listener.figures;
    const total = lost + received;
    return { count: lost, text: `${lost} packets of ${total}${total > 0 ? ` (${((100 * lost) / total).toFixed(2)} %)` : ""}` };
  }
  const underruns = listener.figures.underruns;
  return { count: underruns, text: `none on the way (a reliable channel); ${underruns} underruns here` };
}

function render() {
  page.renders++;
  const listener = page.listener;
  $("mode").textContent = listener?.mode ? MODE_TEXT[listener.mode] : NO_VALUE;
  if (listener === null || listener.state !== RelayState.LIVE) {
    $("latency").textContent = NO_VALUE;
    return;
  }
  const { latency } = listener.figures;
  $("latency").textContent = latency === null ? NO_VALUE : `${(1000 * latency).toFixed(0)} ms from the server`;
  const lost = losses(listener);
  $("losses").textContent = lost.text;
  // A slow or unsteady connection: say so while it loses sound, not only in the figures.
  if (lost.count > page.lastLosses) show("live", "Live, but sound is being lost on the way: this connection is too slow or unsteady.");
  else if ($("state").textContent !== stateText({ state: RelayState.LIVE })) show("live", stateText({ state: RelayState.LIVE }));
  page.lastLosses = lost.count;
}

$("server").textContent = server ?? NO_VALUE;
$("room").textContent = room ?? NO_VALUE;
$("listen").addEventListener("click", start);
if (server === null || room === null || pin === "") {
  show("failed", FAULT_TEXT[RelayFault.BAD_INPUT]());
  $("listen").disabled = true;
} else {
  show("idle", "Click Listen to start the sound.");
}
