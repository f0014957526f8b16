// The receiver page's "Share" section: sends what the page receives from the plug-in into a
// room of a Janus server (scripts/relay.sh runs one), for listeners elsewhere, and shows the
// link to give them and how many listen. It only reads the page's stream: the plug-in, its code
// and what it admits are untouched. window.peloraShare holds the share, for tests and the console.
//
// Opus plays the stream through a PeloraPlayer of its own (at the stream's rate, not to the
// speakers) and sends that player's MediaStream; lossless passes each message on as it came.

import { RelayFault, RelayMode, RelayShare, RelayState, parseRoom, parseServerAddress } from "./pelora-relay.js";
import { PeloraPlayer } from "./pelora-player.js";

const $ = (id) => document.getElementById(id);
const RATE = 48000;

const FAULT_TEXT = {
  [RelayFault.NO_SERVER]: (server) => `Nothing answers at ${server}: start the server (scripts/relay.sh start) or check its address.`,
  [RelayFault.SERVER_GONE]: () => "The server went away: sharing has stopped, and the listeners hear nothing.",
  [RelayFault.NO_ROOM]: () => "The server has no such room: check the room number that scripts/relay.sh printed.",
  [RelayFault.WRONG_SECRET]: () => "The server refused this PIN or secret: take both from the server's folder (room.pin, room.secret).",
  [RelayFault.ROOM_BUSY]: () => "Another page is sharing into this room already.",
  [RelayFault.MEDIA_FAILED]: () => "The server answered, but the sound could not get through to it (a firewall, or NAT without a TURN server).",
  [RelayFault.BAD_INPUT]: () => "A server address (ws:// or wss://), a room number, its PIN and its secret are needed.",
};

const page = { share: null, context: null, player: null, unsubscribe: () => {}, renders: 0 };
window.peloraShare = page;

function show(state, text) {
  document.body.dataset.shareState = state;
  $("share-state").textContent = text;
  const busy = state === "connecting" || state === "live";
  $("share-start").disabled = busy;
  $("share-stop").disabled = !busy;
}

function listenerLink(server, room, pin) {
  const url = new URL("listen.html", location.href);
  url.search = "";
  url.hash = new URLSearchParams({ server, room: String(room), pin }).toString();
  return url.href;
}

// Every stream the receiver opens from now on, until `stop`: its messages to `onMessage`.
function followStreams(onMessage) {
  const receiver = window.peloraReceiver;
  const attach = (stream) => {
    if (stream === null) return;
    stream.addEventListener("audio", ({ detail }) => { if (page.share !== null) onMessage(detail); });
  };
  attach(receiver.stream);
  const onStream = ({ detail }) => attach(detail);
  receiver.addEventListener("stream", onStream);
  return () => receiver.removeEventListener("stream", onStream);
}

async function start() {
  stop();
  const server = parseServerAddress($("share-server").value);
  const room = parseRoom($("share-room").value);
  const pin = $("share-pin").value.trim();
  const secret = $("share-secret").value;
  const mode = $("share-mode").value === RelayMode.LOSSLESS ? RelayMode.LOSSLESS : RelayMode.OPUS;
  if (server === null || room === null || pin === "" || secret === "") {
    show("failed", FAULT_TEXT[RelayFault.BAD_INPUT]());
    return;
  }
  show("connecting", `Connecting to ${server} …`);
  let mediaStream = null;
  if (mode === RelayMode.OPUS) {
    // Created inside the click, where browsers let sound start.
    page.context = new AudioContext({ sampleRate: RATE, latencyHint: "interactive" });
    page.player = await PeloraPlayer.create(page.context);
    mediaStream = page.player.mediaStream;
  }
  const attempt = {};
  page.attempt = attempt;
  let share;
  try {
    share = await RelayShare.start({ server, room, pin, secret, mode, mediaStream });
  } catch (error) {
    if (page.attempt !== attempt) return;
    release();
    show("failed", (FAULT_TEXT[error.fault] ?? (() => `Sharing failed: ${error.message}`))(server));
    return;
  }
  if (page.attempt !== attempt) {
    share.close();
    return;
  }
  page.share = share;
  const player = page.player;
  page.unsubscribe = followStreams((message) => {
    if (mode === RelayMode.LOSSLESS) {
      // The message's own bytes: its samples are a view just after its 4-byte rate.
      const bytes = message.samples.buffer;
      share.send(message.samples.byteOffset === 4 && bytes.byteLength === 4 + 8 * message.frameCount ? bytes : message);
    } else if (message.frameCount > 0) {
      player.push(message);
    }
  });
  $("share-link").textContent = $("share-link").href = listenerLink(server, room, pin);
  $("share-link-note").hidden = !onLoopback();
  const liveText = () => `Sharing into room ${room} (${mode === RelayMode.OPUS ? "Opus" : "lossless"}).`;
  show("connecting", `Connecting to ${server} … (the server took the offer)`);
  share.addEventListener("state", ({ detail }) => {
    if (page.share !== share) return;
    if (detail.state === RelayState.LIVE) show("live", liveText());
    if (detail.state === RelayState.FAILED) {
      release();
      show("failed", (FAULT_TEXT[detail.reason] ?? (() => `Sharing failed: ${detail.reason}`))(server));
    }
  });
  share.addEventListener("listeners", ({ detail }) => {
    if (page.share === share) $("share-listeners").textContent = String(detail.count);
  });
  if (share.state === RelayState.LIVE) show("live", liveText());
  // A stalled uplink (lossless): what could not be sent is left out, and the page says so.
  let skipped = 0;
  const watch = setInterval(() => {
    if (page.share !== share) return clearInterval(watch);
    if (share.state !== RelayState.LIVE || share.skipped === skipped) return;
    skipped = share.skipped;
    show("live", `${liveText()} The connection to the server is too slow: ${skipped} messages left out so far.`);
  }, 1000);
}

function onLoopback() {
  const host = location.hostname;
  return host === "localhost" || host === "[::1]" || /^127(\.\d+){3}$/.test(host);
}

function release() {
  page.attempt = null;
  page.unsubscribe();
  page.unsubscribe = () => {};
  page.share?.close();
  page.share = null;
  page.player?.close();
  page.player = null;
  page.context?.close().catch(() => {});
  page.context = null;
  $("share-listeners").textContent = "–";
}

function stop() {
  const sharing = page.share !== null || page.attempt;
  release();
  if (sharing) show("stopped", "Sharing stopped.");
}

$("share-form").addEventListener("submit", (event) => {
  event.preventDefault();
  start();
});
$("share-stop").addEventListener("click", stop);
show("idle", "Not sharing. Start the server with scripts/relay.sh start, then enter what it printed.");
