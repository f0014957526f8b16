// The player as a building block, in headless Chromium: a page makes its own AudioContext and
// PeloraPlayer (web/pelora-player.js, as a web developer would), feeds it the stream of the
// receiver page, and takes the received audio
//   - as an AudioNode, connected into its own graph (a channel splitter and two analysers);
//   - as a MediaStream, recorded by a MediaRecorder (Opus in WebM) and decoded again.
// pelora-host plays a tone per channel (1 kHz at -9 dB RMS on the left, 500 Hz at -21 dB on the
// right); the levels measured at both outputs must match the levels of the samples received.
//
//   node player_outputs.test.mjs --host <pelora-host> --bundle <bundle> --shim <entropy shim> --out <folder>

import { connectWith, openReceiver } from "./lib/browser.mjs";
import { DISTURBANCE_GAP_MS, longestGap, outputLost } from "./lib/player_figures.mjs";
import { writeToneWav } from "./lib/signal.mjs";
import { openEditorOnXvfb, prepareRoad, serveToChromium } from "./lib/road_setup.mjs";
import { runRoad } from "./lib/steps.mjs";
import { EXPECTED_CODE, obtainCode } from "./lib/editor.mjs";

const RATE = 48000;
const TONES = [{ hz: 1000, amplitude: 0.5 }, { hz: 500, amplitude: 0.125 }];
const RECORD_REPORTS = 30; // the player's reports come every 100 ms of its output
const SETTLE_MS = 1000; // the stream's start, when the first messages may come in a burst

const { args, steps, chromiumPath, artifact } = prepareRoad();

await runRoad(steps, 120000, road);

async function road(cleanup) {
  const wav = artifact("tones.wav");
  writeToneWav(wav, RATE, TONES); // whole periods of both tones: the host loops it seamlessly
  const { display, host, editor, ready } = await openEditorOnXvfb(cleanup, args, wav, artifact);
  const code = await obtainCode(display, editor, ready);
  steps.require("the editor issues the known code", code === EXPECTED_CODE, host.output);

  // The page's own AudioContext starts without a click here.
  const { url, browser } = await serveToChromium(cleanup, chromiumPath, ["--autoplay-policy=no-user-gesture-required"]);
  const page = await openReceiver(browser, url);
  const state = await page.evaluate(buildGraph);
  steps.equal("the page's own context runs at the stream's rate", state, { state: "running", sampleRate: RATE });
  await connectWith(page, code);
  await page.waitForFunction(() => document.body.dataset.state === "streaming", null, { timeout: 10000 });
  const levels = await page.evaluate(measure, RECORD_REPORTS);
  const settings = await page.evaluate(trySettings);
  await page.close();

  const db = (rms) => 20 * Math.log10(rms);
  const show = (pair) => pair.map((v) => `${db(v).toFixed(2)} dB`).join(" / ");
  console.log(`RMS left / right: received ${show(levels.sent)}, AudioNode ${show(levels.node)}, ` +
    `MediaRecorder ${show(levels.recorded)} (${levels.recordedSeconds.toFixed(2)} s of ${levels.mimeType}, ${levels.bytes} bytes)`);
  steps.check("the received samples carry the tones sent",
    TONES.every((tone, c) => Math.abs(db(levels.sent[c]) - db(tone.amplitude / Math.SQRT2)) < 0.05), show(levels.sent));
  steps.check("the AudioNode's output, taken apart by channel, has the received levels (± 0.5 dB)",
    levels.node.every((v, c) => Math.abs(db(v) - db(levels.sent[c])) < 0.5), show(levels.node));
  steps.check("the MediaStream's recording has the received levels (± 1 dB), left and right in place",
    levels.recordedSeconds > 1 && levels.recorded.every((v, c) => Math.abs(db(v) - db(levels.sent[c])) < 1), show(levels.recorded));
  // The player cannot make up for a browser whose own output loses time, nor for a delivery that
  // pauses past the jitter it is made for (a busy machine; a pause well short of its 40 ms queue
  // can empty it when it comes at the queue's low point): then an underrun says nothing about
  // it, and neither does a cut, which is how the player sheds the queue that a stalled output left.
  const lost = outputLost(levels.reportTimes.map((at) => ({ at })));
  const gap = longestGap(levels.arrivals, SETTLE_MS);
  const keptUp = lost.count === 0 && gap < DISTURBANCE_GAP_MS;
  const busy = `the browser's audio output stalled ${lost.count} times ` +
    `(${lost.ms.toFixed(0)} ms lost) and the delivery paused for up to ${gap.toFixed(0)} ms: the machine is too busy`;
  console.log(`cut while settling: ${levels.figures.droppedWhileSettling} frames; after: ${levels.figures.droppedOnceSettled}`);
  if (keptUp) {
    steps.equal("the player cut nothing once it had settled", levels.figures.droppedOnceSettled, 0);
    steps.equal("the player never ran dry", levels.figures.underruns, 0);
  } else {
    steps.notJudged("the player cut nothing once it had settled", busy);
    steps.notJudged("the player never ran dry", busy);
  }
  steps.equal("player.targetLatency = 0.06 gives a target of 60 ms", settings.target, { set: 0.06, reported: 0.06 });
  steps.equal("while its context is suspended, push returns false and nothing queues",
    settings.suspended, { pushed: false, bufferedAfterResume: 0 });
  steps.equal("no page error", page.problems, []);
}

// In the page: a second context and player of its own, fed by hand. Its target is set by the
// property; then its context is suspended, a message pushed, and the context resumed.
async function trySettings() {
  const { PeloraPlayer } = await import("./pelora-player.js");
  const context = new AudioContext({ sampleRate: 48000 });
  const player = await PeloraPlayer.create(context);
  player.node.connect(context.destination);
  const next = () => new Promise((resolve) => player.addEventListener("figures", (e) => resolve(e.detail), { once: true }));
  player.targetLatency = 0.06;
  let figures = await next();
  while (Math.abs(figures.targetLatency - 0.06) > 1e-9 && Math.abs(figures.targetLatency - 0.04) < 1e-9) figures = await next();
  const target = { set: player.targetLatency, reported: Math.round(figures.targetLatency * 48000) / 48000 };
  await context.suspend();
  const pushed = player.push({ sampleRate: 48000, samples: new Float32Array(2 * 4800).fill(0.25) });
  await context.resume();
  figures = await next();
  const suspended = { pushed, bufferedAfterResume: figures.bufferedLatency };
  await context.close();
  return { target, suspended };
}

// In the page: its own context and player, fed by every stream the receiver page opens. The
// player's node goes into a channel splitter and an analyser per channel; its MediaStream into
// a MediaRecorder. Kept in window.outputs.
async function buildGraph() {
  const { PeloraPlayer } = await import("./pelora-player.js");
  const context = new AudioContext({ sampleRate: 48000 });
  const player = await PeloraPlayer.create(context);
  const splitter = context.createChannelSplitter(2);
  player.node.connect(splitter);
  const analysers = [0, 1].map((channel) => {
    const analyser = context.createAnalyser();
    analyser.fftSize = 4096;
    splitter.connect(analyser, channel);
    return analyser;
  });
  const recorder = new MediaRecorder(player.mediaStream, { mimeType: "audio/webm;codecs=opus", audioBitsPerSecond: 256000 });
  const sent = { squares: [0, 0], frames: 0 };
  // When each of the player's reports and each message came, from the start: what the browser
  // kept up with.
  const times = { reportTimes: [], arrivals: [] };
  player.addEventListener("figures", () => times.reportTimes.push(performance.now()));
  window.peloraReceiver.addEventListener("stream", ({ detail: stream }) => {
    stream.addEventListener("audio", ({ detail: message }) => {
      player.push(message);
      const s = message.samples;
      for (let i = 0; i < s.length; i += 2) {
        sent.squares[0] += s[i] * s[i];
        sent.squares[1] += s[i + 1] * s[i + 1];
      }
      sent.frames += message.frameCount;
      times.arrivals.push(performance.now());
    });
  });
  window.outputs = { context, player, analysers, recorder, sent, times };
  return { state: context.state, sampleRate: context.sampleRate };
}

// In the page: once the player plays, records `reports` of its reports' worth of output, taking
// each analyser's RMS at every report; then decodes the recording and measures it.
async function measure(reports) {
  const SETTLING_REPORTS = 10; // a second of playing: the player settles half a second in
  const { context, player, analysers, recorder, sent } = window.outputs;
  const nextFigures = () => new Promise((resolve) => player.addEventListener("figures", (e) => resolve(e.detail), { once: true }));
  const rms = (samples, from = 0) => {
    let sum = 0;
    for (let i = from; i < samples.length; i++) sum += samples[i] * samples[i];
    return Math.sqrt(sum / (samples.length - from));
  };
  while ((await nextFigures()).averageLatency < 0.03); // primed and playing
  const chunks = [];
  recorder.ondataavailable = (event) => chunks.push(event.data);
  const stopped = new Promise((resolve) => { recorder.onstop = resolve; });
  recorder.start();
  const node = [[], []];
  const buffer = new Float32Array(4096);
  let figures = null;
  let droppedWhileSettling = null;
  for (let i = 0; i < reports; i++) {
    figures = await nextFigures();
    // The first second of playing may trim the queue once, to where it settles: a queue primed
    // at a high point of the stream's start (crossfaded). Only what is cut after it counts.
    if (i === SETTLING_REPORTS) droppedWhileSettling = figures.droppedFrames;
    analysers.forEach((analyser, c) => { analyser.getFloatTimeDomainData(buffer); node[c].push(rms(buffer)); });
  }
  recorder.stop();
  const { reportTimes, arrivals } = window.outputs.times;
  await stopped;
  const blob = new Blob(chunks, { type: recorder.mimeType });
  const decoded = await context.decodeAudioData(await blob.arrayBuffer());
  const skip = Math.round(0.25 * decoded.sampleRate); // the encoder's start
  const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
  return {
    sent: sent.squares.map((sum) => Math.sqrt(sum / sent.frames)),
    node: node.map(median),
    recorded: [0, 1].map((c) => rms(decoded.getChannelData(Math.min(c, decoded.numberOfChannels - 1)), skip)),
    recordedSeconds: decoded.duration,
    mimeType: recorder.mimeType,
    bytes: blob.size,
    figures: { underruns: figures.underruns, droppedWhileSettling, droppedOnceSettled: figures.droppedFrames - droppedWhileSettling },
    reportTimes: [...reportTimes],
    arrivals: [...arrivals],
  };
}
