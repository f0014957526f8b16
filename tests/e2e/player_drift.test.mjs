// The receiver page's player against a sender whose clock runs off and whose delivery stalls:
// pelora-host paces its blocks by a monotonic clock that libfaketime runs `--clock` times as fast
// as the machine's (1.002 is 0.2 % fast), the test pauses the host (SIGSTOP, then SIGCONT: it
// catches up at once, as a sender whose bridge was held up sends its backlog) for each of
// `--stalls` (ms@s: 200@60 is 200 ms, 60 s into the stream), and the page plays the stream in
// headless Chromium for `--seconds`, with the target `--latency` (ms, or "auto"). The test
// checks, and prints, that:
//   - the sender really runs off by that factor (its frames per second of the page's clock);
//   - every frame that arrives is a frame sent, bit for bit and in order, and none is lost
//     (only the player's playout adapts);
//   - the page shows the buffered latency and the rate adjustment;
//   - over the whole run after the first second, the queue is outside its target ± 15 ms for at
//     most 1 % of the time (the stalls themselves, when there is nothing to play, left out), and
//     back within it at most 200 ms after each stall's end; the playback rate stays within
//     ±0.1 % of the sender's clock except within 200 ms of a stall (after the first 5 s, in
//     which the player measures the clocks' difference); what the player cut, it cut after a
//     stall (or after the browser's own output lost time, or rendered late, which leaves the
//     queue as long).
// Everything is judged, whatever the machine's load: a stall is what the player must ride out.
// Only a run in which the sender dropped frames cannot be: it is run once more (see below).
//
//   node player_drift.test.mjs --host <pelora-host> --bundle <bundle> --shim <entropy shim>
//                              --out <folder> --clock 1.002 [--seconds 120] [--latency auto]
//                              [--stalls 50@30,200@60,800@90]

import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { connectWith, openReceiver } from "./lib/browser.mjs";
import { DISTURBANCE_GAP_MS, deliveryGaps, lateReports, longestGap, outputLost } from "./lib/player_figures.mjs";
import { sleep } from "./lib/x11.mjs";
import { COUNTER_SCALE, installCounterCheck, writeCounterWav } from "./lib/signal.mjs";
import { openEditorOnXvfb, prepareRoad, serveToChromium } from "./lib/road_setup.mjs";
import { Steps, travelRoad } from "./lib/steps.mjs";
import { EXPECTED_CODE, obtainCode } from "./lib/editor.mjs";

const RATE = 48000;
const TOLERANCE_MS = 15;
const SETTLE_MS = 1000;
const RATE_SETTLE_MS = 5000; // the player measures the clocks' difference in its first seconds
const RATE_TOLERANCE = 0.001;
const RECOVERY_MS = 200;
const MOST_OUTSIDE = 0.01; // of the run

// The multi-threaded build of libfaketime: pelora-host reads the clock from several threads.
const faketime = readdirSync("/usr/lib").map((dir) => `/usr/lib/${dir}/faketime/libfaketimeMT.so.1`).find(existsSync) ?? null;
const road0 = prepareRoad({ missing: faketime === null ? ["libfaketime"] : [] });
const { args, chromiumPath } = road0;
let { steps, artifact } = road0;
const clock = Number(args.clock ?? 1);
const seconds = Number(args.seconds ?? 120);
const latency = args.latency ?? "40";
const planted = (args.stalls ?? "").split(",").filter(Boolean).map((stall) => {
  const [ms, at] = stall.split("@").map(Number);
  return { ms, at };
});

// A run whose sender dropped frames (its bridge stalled past what its ring holds, which no player
// can make up for) cannot be judged: it is run once more, and that second run is judged. When
// that one cannot be judged either, the test fails.
let judgeable = true;
let status = await travelRoad(steps, (seconds + 90) * 1000, road);
if (!judgeable) {
  console.log("not judged: the sender dropped frames (a stall past its ring); running once more");
  steps = new Steps();
  const second = artifact("second-run");
  mkdirSync(second, { recursive: true });
  artifact = (name) => join(second, name);
  status = await travelRoad(steps, (seconds + 90) * 1000, road);
  if (!judgeable) {
    console.log("not ok - the second run could be judged: its sender dropped frames too");
    status = 1;
  }
}
process.exit(status);

async function road(cleanup) {
  const fileFrames = Math.min(COUNTER_SCALE, Math.ceil((seconds + 30) * RATE * clock));
  const wav = artifact("counter.wav");
  writeCounterWav(wav, fileFrames);
  // "+0 x1.002": from the real time on, 1.002 times as fast (a bare "x1.002" leaves the rate alone).
  const { display, host, editor, ready } = await openEditorOnXvfb(cleanup, args, wav, artifact, [], {
    preload: [faketime], extraEnv: { FAKETIME: `+0 x${clock}` },
  });
  const code = await obtainCode(display, editor, ready);
  steps.require("the editor issues the known code", code === EXPECTED_CODE, host.output);

  const { url, browser } = await serveToChromium(cleanup, chromiumPath);
  const page = await openReceiver(browser, latency === "auto" ? url : `${url}?latency=${latency}`);
  await page.evaluate(installCounterCheck, { fileFrames, scale: COUNTER_SCALE, keepTimes: true });
  await page.evaluate(installClickTap, COUNTER_SCALE);
  await connectWith(page, code);
  await page.waitForFunction(() => document.body.dataset.state === "streaming", null, { timeout: 10000 });
  // The stalls, each at its time after the stream began: the host stopped and let go again.
  const streamingAt = performance.now();
  const stalled = [];
  const stalling = (async () => {
    for (const stall of planted) {
      await sleep(Math.max(0, streamingAt + stall.at * 1000 - performance.now()));
      if (host.exited !== null) return;
      process.kill(host.child.pid, "SIGSTOP");
      const from = performance.now();
      await sleep(stall.ms);
      process.kill(host.child.pid, "SIGCONT");
      stalled.push({ ...stall, heldMs: performance.now() - from });
    }
  })();
  cleanup.push(() => { if (host.exited === null) process.kill(host.child.pid, "SIGCONT"); });
  // The player reports ten times a second of its output: wait for `seconds` of them.
  await page.waitForFunction((n) => window.playerFigures.length >= n, seconds * 10 + 1,
    { timeout: (seconds + 40) * 1000, polling: 500 });
  await stalling;
  const shown = await page.evaluate(() => ({
    latency: document.getElementById("latency").textContent,
    adjustment: document.getElementById("adjustment").textContent,
  }));
  const { figures, check, clicks } = await page.evaluate(() => ({
    figures: window.playerFigures,
    check: { ...window.counterCheck },
    clicks: window.clickTap.counts,
  }));
  await page.screenshot({ path: artifact("receiver.png") });
  writeFileSync(artifact("player-figures.json"), JSON.stringify(figures));
  writeFileSync(artifact("arrivals.json"), JSON.stringify({ times: check.times, lastIndices: check.lastIndices }));
  await page.close();

  const start = figures[0].at;
  const settledFrom = figures.findIndex((f) => f.at - start >= SETTLE_MS);
  const settled = figures.slice(settledFrom);
  const lost = outputLost(settled);
  const lateOnes = lateReports(settled);
  const gaps = deliveryGaps(check.times, SETTLE_MS);
  const last = figures.at(-1);
  const runMs = last.at - settled[0].at;
  const inGap = (at) => gaps.some((g) => at >= g.from && at <= g.to);
  const nearStall = (at) => gaps.some((g) => at >= g.from && at <= g.to + RECOVERY_MS) ||
    lost.stalls.some((g) => at >= g.from && at <= g.to + RECOVERY_MS);
  const off = (f) => Math.abs(1000 * (f.bufferedLatency - f.targetLatency)) > TOLERANCE_MS;
  // Each report stands for the time since the one before.
  let outsideMs = 0;
  let leftOutMs = 0;
  for (let i = settledFrom + 1; i < figures.length; i++) {
    const span = figures[i].at - figures[i - 1].at;
    if (inGap(figures[i].at)) leftOutMs += span;
    else if (off(figures[i])) outsideMs += span;
  }
  // The planted stalls as the page saw them: the delivery pause closest to each one's length.
  const sender = senderClock(check, fileFrames);
  judgeable = check.skipped === 0;
  const stallsSeen = stalled.map((stall) => {
    const gap = gaps.filter((g) => g.ms >= stall.ms * 0.8)
      .sort((x, y) => Math.abs(x.ms - stall.ms) - Math.abs(y.ms - stall.ms))[0] ?? null;
    const back = gap === null ? undefined : figures.find((f) => f.at >= gap.to + RECOVERY_MS);
    return { ...stall, gap, backWithin: back !== undefined && !off(back) };
  });
  const rated = figures.filter((f) => f.at - start >= RATE_SETTLE_MS && !nearStall(f.at));
  const strays = rated.filter((f) => Math.abs(f.playbackRate - sender) > RATE_TOLERANCE);
  const rates = quantiles(rated.map((f) => f.playbackRate));
  const buffered = quantiles(settled.filter((f) => !inGap(f.at)).map((f) => 1000 * f.bufferedLatency));
  const targets = quantiles(settled.map((f) => 1000 * f.targetLatency));
  // A cut with no stall in the second and a half before it is one of the player's own making. A
  // late report counts as one (its output lost time, or rendered late and caught up), and every
  // stall of the output's is a late report.
  const provoked = (at) => [...gaps, ...lateOnes].some((g) => g.to <= at + 100 && at - g.to <= 1500);
  const unprovokedCuts = settled.filter((f, i) => i > 0 && f.cuts > settled[i - 1].cuts && !provoked(f.at));
  const report = [];
  report.push(`player, sender clock x${clock}, target ${latency === "auto" ? "auto" : `${latency} ms`}, ` +
    `${((last.at - start) / 1000).toFixed(1)} s of reports (${figures.length}), after the first second:`);
  report.push(`  planted stalls: ${stallsSeen.map((s) => `${s.ms} ms at ${s.at} s (held ${s.heldMs.toFixed(0)} ms, seen as a ` +
    `${s.gap === null ? "—" : s.gap.ms.toFixed(0)} ms pause, ${s.backWithin ? "back" : "NOT back"} within ±${TOLERANCE_MS} ms ` +
    `${RECOVERY_MS} ms after)`).join("; ") || "none"}`);
  report.push(`  the browser's audio output lost ${lost.ms.toFixed(0)} ms in ${lost.count} stalls of 15 ms or more; ` +
    `reports ${DISTURBANCE_GAP_MS} ms or more late: ${lateOnes.length}`);
  report.push(`  the stream's delivery to the page paused ${gaps.length} times for ${DISTURBANCE_GAP_MS} ms or more` +
    (gaps.length ? ` (${gaps.map((g) => g.ms.toFixed(0)).join(", ")} ms)` : "") +
    `; the longest pause: ${longestGap(check.times, SETTLE_MS).toFixed(1)} ms`);
  report.push(`  outside target ± ${TOLERANCE_MS} ms: ${(outsideMs / 1000).toFixed(2)} s of ${(runMs / 1000).toFixed(1)} ` +
    `(${((100 * outsideMs) / runMs).toFixed(2)} %), the pauses themselves (${(leftOutMs / 1000).toFixed(2)} s) left out`);
  report.push(`  buffered latency ms (pauses left out): p50 ${buffered.p50.toFixed(1)}  p99 ${buffered.p99.toFixed(1)}  ` +
    `p1 ${buffered.p1.toFixed(1)}  min ${buffered.min.toFixed(1)}  max ${buffered.max.toFixed(1)}`);
  report.push(`  target ms: p50 ${targets.p50.toFixed(1)}  min ${targets.min.toFixed(1)}  max ${targets.max.toFixed(1)}; ` +
    `jitter measured at the end ${(1000 * last.jitter).toFixed(1)} ms`);
  report.push(`  the sender's frames per second of the page's clock: ${sender.toFixed(5)} x ${RATE}`);
  report.push(`  playback rate from 5 s on, away from stalls: p50 ${rates.p50.toFixed(5)}  min ${rates.min.toFixed(5)}  ` +
    `max ${rates.max.toFixed(5)}; ${strays.length} of ${rated.length} reports more than ±${100 * RATE_TOLERANCE} % off the sender's clock`);
  report.push(`  underruns: ${settled[0].underruns} in the first second, ${last.underruns} at the end; cuts ${last.cuts} ` +
    `(${last.droppedFrames} frames), ${unprovokedCuts.length} with no stall before them; skipped at the start ${last.skippedFrames}`);
  report.push(`  the output, as played: ${clicks?.frames ?? 0} frames, ${clicks?.gainJumps ?? "?"} jumps in level, ` +
    `${clicks?.positionJumps ?? "?"} in position (largest level step ${clicks?.largestGainStep?.toFixed(4)}, ` +
    `largest bend of the position ${clicks?.largestBend?.toFixed(1)} frames; the file looped ${clicks?.loops} times)`);
  report.push(`  frames the sender dropped: ${check.skipped}; frames that were no frame sent: ${check.corrupted}`);
  report.push(`  the page shows: "${shown.latency}", "${shown.adjustment}"`);
  console.log(report.join("\n"));
  writeFileSync(artifact("figures.txt"), `${report.join("\n")}\n`);

  steps.check(`each of the ${check.frames} frames that arrived is a frame sent, bit for bit and in order, none lost`,
    check.mismatches === 0 && check.frames > 0, JSON.stringify(check.firstMismatch));
  steps.check(`the sender runs ${sender.toFixed(5)} times as fast as the page's clock (faketime +0 x${clock})`,
    Math.abs(sender - clock) < 0.0003);
  steps.check(`the queue is outside its target ± ${TOLERANCE_MS} ms for at most 1 % of the run ` +
    `(${((100 * outsideMs) / runMs).toFixed(2)} %)`, runMs > 0 && outsideMs <= MOST_OUTSIDE * runMs);
  steps.check(`after each planted stall the queue is back within ± ${TOLERANCE_MS} ms of its target within ${RECOVERY_MS} ms`,
    stallsSeen.length === planted.length && stallsSeen.every((s) => s.backWithin), JSON.stringify(stallsSeen));
  steps.check(`the playback rate follows the sender's clock (${rates.p50.toFixed(5)}) within ±${100 * RATE_TOLERANCE} % ` +
    `except within ${RECOVERY_MS} ms of a stall`, rated.length > 0 && strays.length === 0 && Math.abs(rates.p50 - clock) < 0.0005,
    JSON.stringify(strays.slice(0, 5)));
  steps.equal("nothing is cut but after a stall", unprovokedCuts.length, 0);
  steps.check("every cut is crossfaded and every underrun faded out and in: no jump in the output's level or position",
    clicks !== null && clicks.frames > 0.9 * RATE * seconds && clicks.gainJumps === 0 && clicks.positionJumps === 0,
    JSON.stringify(clicks));
  steps.check("the page shows the buffered latency and the rate adjustment",
    /^\d+\.\d ms \(\+ \d+\.\d ms output\)$/.test(shown.latency) && /^[+−±]\d\.\d{3} % playback rate$/.test(shown.adjustment),
    JSON.stringify(shown));
}

/**
 * In the page: collects the player's figures (window.playerFigures) and, once the player is
 * there, taps its output (window.clickTap.counts). The counter signal played is left = k * u,
 * right = (1 - k * u) (u = 1 / scale): their sum is the output's level (1 while playing, less
 * while fading), and left / sum its position k. A fade moves the level by at most about
 * pi / (2 * 128) a frame, a crossfaded cut bends the position by a few frames at most; a gap
 * or cut that is not faded jumps the level, or bends the position by the frames cut (8 ms at
 * least, 384 frames). The host loops the file at its end, the one jump of the signal itself:
 * bends within 64 frames of its first or last 2048 frames are left out.
 */
function installClickTap(scale) {
  window.playerFigures = [];
  window.clickTap = { counts: null };
  const source = `registerProcessor("pelora-click-tap", class extends AudioWorkletProcessor {
    constructor() {
      super();
      this.counts = { frames: 0, gainJumps: 0, positionJumps: 0, largestGainStep: 0, largestBend: 0, loops: 0 };
      this.level = NaN; this.positions = [NaN, NaN]; this.since = 0; this.jumps = []; this.nearLoopAt = -Infinity;
    }
    process([input]) {
      const [left, right] = input;
      if (left === undefined || right === undefined) return true;
      const c = this.counts;
      for (let i = 0; i < left.length; i++) {
        const level = left[i] + right[i];
        const step = Math.abs(level - this.level);
        if ((level > 0.05 || this.level > 0.05) && step === step) {
          c.largestGainStep = Math.max(c.largestGainStep, step);
          if (step > 0.05) c.gainJumps++;
        }
        this.level = level;
        const position = level > 0.5 ? (left[i] / level) * ${scale} : NaN;
        const bend = Math.abs(position - 2 * this.positions[1] + this.positions[0]);
        // The host loops the file: the one jump of the signal itself, and the kernel's taps around it.
        const nearLoop = position === position && (position < 2048 || position > ${scale} - 2048);
        if (nearLoop) {
          if (c.frames - this.nearLoopAt > 48000) c.loops++;
          c.positionJumps -= this.jumps.filter((at) => c.frames - at <= 64).length;
          this.jumps = [];
          this.nearLoopAt = c.frames;
        }
        if (bend === bend && c.frames - this.nearLoopAt > 64) {
          c.largestBend = Math.max(c.largestBend, bend);
          if (bend > 64) {
            c.positionJumps++;
            this.jumps = [...this.jumps.filter((at) => c.frames - at <= 64), c.frames];
          }
        }
        this.positions = [this.positions[1], position];
        c.frames++;
      }
      this.since += left.length;
      if (this.since >= sampleRate / 4) { this.since = 0; this.port.postMessage(c); }
      return true;
    }
  });`;
  const url = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
  let tapped = false;
  window.peloraReceiver.addEventListener("figures", ({ detail }) => {
    window.playerFigures.push({ at: performance.now(), ...detail });
    const audio = window.peloraReceiver.audio;
    if (tapped || audio?.player == null) return;
    tapped = true;
    audio.context.audioWorklet.addModule(url).then(() => {
      const tap = new AudioWorkletNode(audio.context, "pelora-click-tap",
        { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1], channelCount: 2, channelCountMode: "explicit" });
      tap.port.onmessage = ({ data }) => { window.clickTap.counts = data; };
      audio.player.node.connect(tap);
      tap.connect(audio.context.destination); // silent: pulls the tap along with the output
    });
  });
}

/** The sender's frames per page-clock second over the run (from 5 s on), over its nominal rate. */
function senderClock(check, fileFrames) {
  const from = check.times.findIndex((t) => t - check.times[0] >= 5000);
  const to = check.times.length - 1;
  if (from < 0 || to <= from) return NaN;
  let frames = 0; // the file loops: the indices wrap around at its length
  for (let i = from + 1; i <= to; i++) frames += (check.lastIndices[i] - check.lastIndices[i - 1] + fileFrames) % fileFrames;
  return frames / (((check.times[to] - check.times[from]) / 1000) * RATE);
}

/** NaN for each when there are no values (a run so disturbed that nothing is left to judge). */
function quantiles(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] ?? NaN;
  return { min: at(0), p1: at(0.01), p50: at(0.5), p99: at(0.99), max: at(1) };
}
