// The reference receiver page: asks for the session code, shows the stream's state and figures,
// and plays it through the package's PeloraPlayer at the stream's own sample rate.
//
// Audio starts only after the user's click (the browser's autoplay rule): the click on
// "Connect" opens the audio output, and if the browser still holds the sound back, a
// "Start sound" button appears. window.peloraReceiver emits a "stream" event with each new PeloraStream, for
// anyone who wants the raw frames (the browser console, our end-to-end tests).
//
// A page on a website (not on this machine's loopback address) reaches the plug-in only if the
// browser lets it: current Chromium asks the user whether the site may "access other apps and
// services on this device" and holds the connection until the user answers. A blocked
// connection and a refused code end the same way for a page (close code 1006 before any open),
// so the page asks the Permissions API, where the browser has it, which of the two it was.
// While the question is up the plug-in sees a connection that sends nothing and lets it go, so
// the first attempt fails even when the user allows it: the page then connects once more with
// the same code, which the plug-in never saw.

import { EndReason, PeloraStream, parseSessionCode, BRIDGE_ADDRESS } from "./pelora-stream.js";
import { PeloraPlayer } from "./pelora-player.js";

const GAP_MS = 100; // a pause in the audio longer than this counts as a gap
const LIKELY_RATE = 48000;
// The player's target buffer: as much as the delivery's jitter needs, unless ?latency=60 in the
// page's address fixes it (in milliseconds).
const TARGET_LATENCY = Number(new URLSearchParams(location.search).get("latency")) / 1000 || "auto";
const $ = (id) => document.getElementById(id);

const CHECK_CODE =
  "A code serves one connection only: check the code in the plug-in's editor, or click " +
  "\"Получить код\" there for a new one.";
const REFUSED_TEXT = `Connection refused: the plug-in did not accept this code, or nothing listens on ${BRIDGE_ADDRESS}. ${CHECK_CODE}`;
// Why a connection that never opened failed, by the local network access permission's state.
const NOT_ADMITTED_TEXT = {
  granted: REFUSED_TEXT,
  denied:
    `The browser blocked this page from connecting to ${BRIDGE_ADDRESS}: local network access is ` +
    "not allowed for this site. The plug-in never saw the request, so the code is still good. Allow " +
    "local network access in this site's settings (the icon left of the address), then connect again.",
  prompt:
    `The browser did not let this page connect to ${BRIDGE_ADDRESS}: it asks whether this site may ` +
    "\"access other apps and services on this device\", and the question was not answered with Allow. " +
    "The plug-in never saw the request, so the code is still good: connect again and choose Allow.",
  unknown:
    `The connection failed before the plug-in admitted it: the plug-in did not accept this code, nothing ` +
    `listens on ${BRIDGE_ADDRESS}, or the browser does not let this site connect to your computer ` +
    `(look for a question or a blocked-connection notice near the address bar). ${CHECK_CODE}`,
};
const ASK_TEXT = "If the browser asks to let this site \"access other apps and services on this device\", choose Allow.";

const END_TEXT = {
  [EndReason.CLOSED_BY_PLUGIN]:
    "The plug-in closed the stream (\"Остановить\", a new code, or the track or host went away). " +
    "The code is spent: get a new one in the editor to listen again.",
  [EndReason.LOST]: "The connection was lost. The code is spent: get a new one in the editor.",
  [EndReason.CLOSED_BY_PAGE]: "Disconnected. The code is spent: get a new one to listen again.",
  [EndReason.BAD_MESSAGE]: "The stream sent a message this page does not understand; disconnected.",
};

class Receiver extends EventTarget {
  stream = null;
  audio = null; // { context, player, rate }
  stats = null;
  unplayableRate = null;
  renders = 0; // refreshes of the figures so far: something to wait on for whoever reads them

  /** `retried`: this is the one automatic second attempt after the user allowed the access. */
  connect(code, retried = false) {
    this.disconnect();
    const stream = new PeloraStream(code);
    this.stream = stream;
    const stats = newStats(code, retried);
    this.stats = stats;
    stream.addEventListener("open", () => {
      stats.live = true;
      stats.opened = true;
      show("streaming", "On air: receiving audio.");
    });
    stream.addEventListener("audio", (event) => this.#receive(event.detail));
    stream.addEventListener("end", (event) => this.#ended(stream, event.detail));
    // Opened inside the click, where every browser lets sound start; at the most common rate,
    // so that usually the stream's first message finds it ready (another rate reopens it).
    this.#stopSound();
    this.audio = this.#openAudio(LIKELY_RATE, stats);
    show("connecting", `Connecting to ${BRIDGE_ADDRESS}/${code} …`);
    const waiting = () => this.stream === stream && !stream.opened && stats.endText === null;
    let ask = "";
    // While the browser asks the user, the connection waits: say what the question is about.
    if (!pageOnLoopback()) {
      localNetworkAccess().then((state) => {
        stats.accessAtStart = state;
        if (state !== "prompt" || !waiting()) return;
        ask = ` ${ASK_TEXT}`;
        show("connecting", `Connecting to ${BRIDGE_ADDRESS}/${code} …${ask}`);
      });
    }
    this.dispatchEvent(new CustomEvent("stream", { detail: stream }));
    setTimeout(() => {
      if (waiting())
        show("connecting", `Still waiting: the plug-in serves one browser at a time, and another one may be connected.${ask}`);
    }, 3000);
  }

  disconnect() {
    if (this.stream !== null) this.stream.close();
    this.stream = null;
  }

  async startSound() {
    // A refused resume leaves the button up for another try.
    if (this.audio !== null) await this.audio.context.resume().catch(() => {});
    updateSoundButton(this.audio);
  }

  #receive(message) {
    const s = this.stats;
    s.sampleRate = message.sampleRate;
    if (message.frameCount === 0) return;
    if (s.lastAudioAt !== null && message.receivedAt - s.lastAudioAt > GAP_MS) s.gaps++;
    s.lastAudioAt = message.receivedAt;
    s.frames += message.frameCount;
    measurePeaks(message.samples, s.peaks);
    if (message.sampleRate > 0) this.#play(message);
  }

  #play(message) {
    const rate = message.sampleRate;
    if (rate === this.unplayableRate) return;
    if (this.audio === null || this.audio.rate !== rate) {
      this.#stopSound();
      this.audio = this.#openAudio(rate, this.stats);
      if (this.audio === null) this.unplayableRate = rate;
    }
    if (this.audio !== null && this.audio.player !== null) this.audio.player.push(message);
  }

  // The player's module loads asynchronously; chunks that arrive before it is ready are not
  // queued (the player primes its buffer from the next ones anyway). Its figures go into the
  // stats and out as "figures" events of window.peloraReceiver.
  #openAudio(rate, stats) {
    const audio = openAudio(rate, (player) => {
      player.addEventListener("figures", ({ detail }) => {
        if (this.stats !== stats) return;
        stats.player = detail;
        this.dispatchEvent(new CustomEvent("figures", { detail }));
      });
    });
    return audio;
  }

  #stopSound() {
    if (this.audio === null) return;
    this.audio.context.close().catch(() => {}); // already closed: nothing left to stop
    this.audio = null;
  }

  #ended(stream, { reason }) {
    if (this.stream !== stream) return; // an earlier stream, ended by a new Connect
    this.stream = null;
    this.stats.live = false;
    this.stats.endText = END_TEXT[reason] ?? REFUSED_TEXT;
    this.#stopSound();
    if (reason !== EndReason.NOT_ADMITTED) {
      show("ended", END_TEXT[reason]);
      return;
    }
    const stats = this.stats;
    notAdmittedCause().then((cause) => {
      if (this.stats !== stats) return; // the user connected again meanwhile
      if (cause === "granted" && stats.accessAtStart === "prompt" && !stats.retried) {
        this.connect(stats.code, true); // allowed just now, after the plug-in had let go
        return;
      }
      stats.endText = NOT_ADMITTED_TEXT[cause];
      show(cause === "granted" ? "refused" : cause === "unknown" ? "refused-or-blocked" : "blocked", stats.endText);
    });
  }
}

// The state of the permission that lets a website's page connect to this machine ("granted",
// "denied", "prompt"), or null where the browser has no such permission. Newer Chromium names
// the loopback case on its own; earlier versions have one permission for the whole local network.
async function localNetworkAccess() {
  for (const name of ["loopback-network", "local-network-access"]) {
    try {
      return (await navigator.permissions.query({ name })).state;
    } catch {
      // This browser has no permission of that name (or no Permissions API at all).
    }
  }
  return null;
}

// A page served from this machine's loopback address is not subject to the checks.
function pageOnLoopback() {
  const host = location.hostname;
  return host === "localhost" || host.endsWith(".localhost") || host === "[::1]" || /^127(\.\d+){3}$/.test(host);
}

/** Why a connection never opened, as far as the page can tell: a key of NOT_ADMITTED_TEXT. */
async function notAdmittedCause() {
  if (pageOnLoopback()) return "granted";
  return (await localNetworkAccess()) ?? "unknown";
}

function newStats(code, retried) {
  return {
    code, retried, accessAtStart: null, live: false, opened: false, sampleRate: null, frames: 0, gaps: 0, lastAudioAt: null, endText: null,
    peaks: [0, 0], player: null,
    history: [{ at: performance.now(), frames: 0 }],
  };
}

function measurePeaks(samples, peaks) {
  for (let i = 0; i < samples.length; i += 2) {
    const l = Math.abs(samples[i]);
    const r = Math.abs(samples[i + 1]);
    if (l > peaks[0]) peaks[0] = l;
    if (r > peaks[1]) peaks[1] = r;
  }
}

/** A context at `rate` playing a PeloraPlayer to the speakers; `started(player)` once it is there. */
function openAudio(rate, started) {
  let context;
  try {
    context = new AudioContext({ sampleRate: rate, latencyHint: "interactive" });
  } catch {
    // A rate the browser cannot play at: the figures go on, the sound stays off.
    $("state").textContent = `Receiving, but this browser cannot play audio at ${rate} Hz.`;
    return null;
  }
  const audio = { context, player: null, rate };
  PeloraPlayer.create(context, { targetLatency: TARGET_LATENCY })
    .then((player) => {
      if (context.state === "closed") return;
      player.node.connect(context.destination);
      audio.player = player;
      started(player);
    })
    .catch((error) => {
      // The context was closed while the module loaded (the stream ended, or another rate
      // reopened the output): nothing to play into. Anything else leaves the sound off.
      if (context.state !== "closed") $("state").textContent = `Receiving, but the audio player did not start: ${error.message}`;
    });
  context.onstatechange = () => updateSoundButton(audio);
  updateSoundButton(audio);
  return audio;
}

function updateSoundButton(audio) {
  $("sound").hidden = audio === null || audio.context.state !== "suspended";
}

function show(state, text) {
  document.body.dataset.state = state;
  $("state").textContent = text;
  $("connect").disabled = state === "connecting" || state === "streaming";
  $("disconnect").disabled = !(state === "connecting" || state === "streaming");
}

function dbfs(peak) {
  return peak > 0 ? 20 * Math.log10(peak) : -Infinity;
}

const NO_VALUE = "–";

function render(receiver) {
  receiver.renders++;
  const s = receiver.stats;
  if (s === null) return;
  const now = performance.now();
  s.history.push({ at: now, frames: s.frames });
  while (s.history.length > 2 && now - s.history[1].at >= 1000) s.history.shift();
  const first = s.history[0];
  const perSecond = now > first.at ? ((s.frames - first.frames) * 1000) / (now - first.at) : 0;
  // Before the stream opens there is nothing to show; after it ends, the totals stay and the
  // live figures (frames per second, levels, latency) are cleared.
  const opened = s.opened;
  $("rate").textContent = s.sampleRate === null ? NO_VALUE : `${s.sampleRate} Hz`;
  $("fps").textContent = s.live ? Math.round(perSecond).toString() : NO_VALUE;
  $("gaps").textContent = opened ? s.gaps.toString() : NO_VALUE;
  const p = s.player ?? { underruns: 0, droppedFrames: 0 };
  $("underruns").textContent = opened ? p.underruns.toString() : NO_VALUE;
  const audio = receiver.audio;
  const playing = s.live && s.frames > 0 && audio !== null && s.player !== null;
  $("dropped").textContent = opened ? droppedText(p.droppedFrames, audio === null ? s.sampleRate : audio.rate) : NO_VALUE;
  if (playing) {
    // The queue's running average (what the player holds at its target); the instant figure
    // swings with each message's arrival.
    const outputMs = 1000 * ((audio.context.baseLatency || 0) + (audio.context.outputLatency || 0));
    $("latency").textContent = `${(1000 * p.averageLatency).toFixed(1)} ms (+ ${outputMs.toFixed(1)} ms output)`;
    $("adjustment").textContent = adjustmentText(p.playbackRate);
  } else {
    $("latency").textContent = NO_VALUE;
    $("adjustment").textContent = NO_VALUE;
  }
  ["left", "right"].forEach((channel, i) => {
    if (!s.live) s.peaks[i] = 0;
    const db = dbfs(s.peaks[i]);
    const width = Number.isFinite(db) ? Math.max(0, Math.min(100, ((db + 60) / 60) * 100)) : 0;
    $(`${channel}-bar`).style.transform = `scaleX(${width / 100})`;
    $(`${channel}-db`).textContent = !s.live ? NO_VALUE : Number.isFinite(db) ? `${db.toFixed(1)} dBFS` : "−∞ dBFS";
    s.peaks[i] *= 0.5; // fall back quickly when the sound gets quieter
  });
}

// How much faster (+) or slower (-) than real time the player reads its queue.
function adjustmentText(playbackRate) {
  const percent = (playbackRate - 1) * 100;
  const sign = percent > 0 ? "+" : percent < 0 ? "−" : "±";
  return `${sign}${Math.abs(percent).toFixed(3)} % playback rate`;
}

// Frames the player threw away to keep its delay bounded (after a hiccup in the delivery).
function droppedText(frames, rate) {
  if (frames === 0 || !(rate > 0)) return frames.toString();
  return `${frames} frames (${((1000 * frames) / rate).toFixed(0)} ms)`;
}

const receiver = new Receiver();
window.peloraReceiver = receiver;

$("code-form").addEventListener("submit", (event) => {
  event.preventDefault();
  const code = parseSessionCode($("code").value);
  if (code === null) {
    show("idle", "A session code is eight digits, as the plug-in's editor shows it (for example 1234 5678).");
    return;
  }
  receiver.connect(code);
});
$("disconnect").addEventListener("click", () => receiver.disconnect());
$("sound").addEventListener("click", () => receiver.startSound());
setInterval(() => render(receiver), 250);
show("idle", "Enter the code that the plug-in's editor shows after \"Получить код\".");
