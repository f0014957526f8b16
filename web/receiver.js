// The reference receiver page: asks for the session code, shows the stream's state and figures,
// and plays it through an AudioWorklet at the stream's own sample rate.
//
// Audio starts only after the user's click (the browser's autoplay rule): the click on
// "Connect" opens the audio output, and if the browser still holds the sound back, a
// "Start sound" button appears. window.peloraReceiver emits a "stream" event with each new PeloraStream, for
// anyone who wants the raw frames (the browser console, our end-to-end tests).

import { EndReason, PeloraStream, parseSessionCode, BRIDGE_ADDRESS } from "./pelora-stream.js";

const GAP_MS = 100; // a pause in the audio longer than this counts as a gap
const LIKELY_RATE = 48000;
const $ = (id) => document.getElementById(id);

const END_TEXT = {
  [EndReason.NOT_ADMITTED]:
    `Connection refused: the plug-in did not accept this code, or nothing listens on ${BRIDGE_ADDRESS}. ` +
    "A code serves one connection only: check the code in the plug-in's editor, or click " +
    "\"Получить код\" there for a new one.",
  [EndReason.CLOSED_BY_PLUGIN]:
    "The plug-in closed the stream (\"Остановить\", a new code, or the track or host went away). " +
    "The code is spent: get a new one in the editor to listen again.",
  [EndReason.LOST]: "The connection was lost. The code is spent: get a new one in the editor.",
  [EndReason.CLOSED_BY_PAGE]: "Disconnected. The code is spent: get a new one to listen again.",
  [EndReason.BAD_MESSAGE]: "The stream sent a message this page does not understand; disconnected.",
};

class Receiver extends EventTarget {
  stream = null;
  audio = null; // { context, node, rate }
  stats = null;
  unplayableRate = null;

  connect(code) {
    this.disconnect();
    const stream = new PeloraStream(code);
    this.stream = stream;
    this.stats = newStats();
    stream.addEventListener("open", () => show("streaming", "On air: receiving audio."));
    stream.addEventListener("audio", (event) => this.#receive(event.detail));
    stream.addEventListener("end", (event) => this.#ended(stream, event.detail));
    // Opened inside the click, where every browser lets sound start; at the most common rate,
    // so that usually the stream's first message finds it ready (another rate reopens it).
    this.#stopSound();
    this.audio = openAudio(LIKELY_RATE, this.stats);
    show("connecting", `Connecting to ${BRIDGE_ADDRESS}/${code} …`);
    this.dispatchEvent(new CustomEvent("stream", { detail: stream }));
    setTimeout(() => {
      if (this.stream === stream && !stream.opened && this.stats.endText === null)
        show("connecting", "Still waiting: the plug-in serves one browser at a time, and another one may be connected.");
    }, 3000);
  }

  disconnect() {
    if (this.stream !== null) this.stream.close();
    this.stream = null;
  }

  async startSound() {
    if (this.audio !== null) await this.audio.context.resume();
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
    if (message.sampleRate > 0) this.#play(message.sampleRate, message.samples);
  }

  #play(rate, samples) {
    if (rate === this.unplayableRate) return;
    if (this.audio === null || this.audio.rate !== rate) {
      this.#stopSound();
      this.audio = openAudio(rate, this.stats);
      if (this.audio === null) this.unplayableRate = rate;
    }
    if (this.audio !== null && this.audio.node !== null) this.audio.node.port.postMessage(samples.slice());
  }

  #stopSound() {
    if (this.audio === null) return;
    this.audio.context.close();
    this.audio = null;
  }

  #ended(stream, { reason }) {
    if (this.stats !== null && this.stream === stream) this.stats.endText = END_TEXT[reason];
    if (this.stream === stream) this.stream = null;
    this.#stopSound();
    show(reason === EndReason.NOT_ADMITTED ? "refused" : "ended", END_TEXT[reason]);
  }
}

function newStats() {
  return {
    sampleRate: null, frames: 0, gaps: 0, lastAudioAt: null, endText: null,
    peaks: [0, 0], underruns: 0, bufferedFrames: 0, droppedFrames: 0,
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

// The worklet module loads asynchronously; chunks that arrive before it is ready are not queued
// (the player primes its buffer from the next ones anyway).
function openAudio(rate, stats) {
  let context;
  try {
    context = new AudioContext({ sampleRate: rate, latencyHint: "interactive" });
  } catch {
    // A rate the browser cannot play at: the figures go on, the sound stays off.
    $("state").textContent = `Receiving, but this browser cannot play audio at ${rate} Hz.`;
    return null;
  }
  const audio = { context, node: null, rate };
  context.audioWorklet.addModule(new URL("./receiver-worklet.js", import.meta.url)).then(() => {
    if (context.state === "closed") return;
    audio.node = new AudioWorkletNode(context, "pelora-player", { outputChannelCount: [2] });
    audio.node.port.onmessage = (event) => Object.assign(stats, event.data);
    audio.node.connect(context.destination);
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

function render(receiver) {
  const s = receiver.stats;
  if (s === null) return;
  const now = performance.now();
  s.history.push({ at: now, frames: s.frames });
  while (s.history.length > 2 && now - s.history[1].at >= 1000) s.history.shift();
  const first = s.history[0];
  const perSecond = now > first.at ? ((s.frames - first.frames) * 1000) / (now - first.at) : 0;
  $("rate").textContent = s.sampleRate === null ? "—" : `${s.sampleRate} Hz`;
  $("fps").textContent = Math.round(perSecond).toString();
  $("gaps").textContent = s.gaps.toString();
  $("underruns").textContent = s.underruns.toString();
  const audio = receiver.audio;
  const rate = audio === null ? 0 : audio.rate;
  const outputMs = audio === null ? 0 : 1000 * ((audio.context.baseLatency || 0) + (audio.context.outputLatency || 0));
  $("latency").textContent =
    rate === 0 ? "—" : `${((1000 * s.bufferedFrames) / rate).toFixed(1)} ms (+ ${outputMs.toFixed(1)} ms output)`;
  ["left", "right"].forEach((channel, i) => {
    const db = dbfs(s.peaks[i]);
    const width = Number.isFinite(db) ? Math.max(0, Math.min(100, ((db + 60) / 60) * 100)) : 0;
    $(`${channel}-bar`).style.transform = `scaleX(${width / 100})`;
    $(`${channel}-db`).textContent = Number.isFinite(db) ? `${db.toFixed(1)} dBFS` : "−∞ dBFS";
    s.peaks[i] *= 0.5; // fall back quickly when the sound gets quieter
  });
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
