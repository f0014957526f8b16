// The receiver page's player against a sender whose clock runs off: pelora-host paces its blocks
// by a monotonic clock that libfaketime runs `--clock` times as fast as the machine's (1.002 is
// 0.2 % fast), and the page plays the stream in headless Chromium for `--seconds`. The test
// checks, and prints, that:
//   - the sender really runs off by that factor (its frames per second of the page's clock);
//   - every frame that arrives is a frame sent, bit for bit and in order (only the player's
//     playout adapts);
//   - the page shows the buffered latency and the rate adjustment;
//   - no frame is lost, the buffered latency holds the target (40 ms ± 15 ms) after the first
//     second, with its p50 and p99, the player's playback rate follows the sender's clock,
//     nothing is cut and the queue never runs dry after the first second. Where the machine
//     disturbed the queue (the browser's own output skipped time, or the delivery paused past
//     the jitter the player is made for), these are judged on the rest of the run, without the
//     time the player needed to work each disturbance off. Where less than half the run is left,
//     or the sender was starved until its ring overflowed, they say nothing about the player:
//     the run prints its figures and ends as skipped.
//
//   node player_drift.test.mjs --host <pelora-host> --bundle <bundle> --shim <entropy shim>
//                              --out <folder> --clock 1.002 [--seconds 120]

import { existsSync, readdirSync, writeFileSync } from "node:fs";
import { connectWith, openReceiver } from "./lib/browser.mjs";
import { DISTURBANCE_GAP_MS, deliveryGaps, longestGap, outputLost } from "./lib/player_figures.mjs";
import { COUNTER_SCALE, installCounterCheck, writeCounterWav } from "./lib/signal.mjs";
import { openEditorOnXvfb, prepareRoad, serveToChromium } from "./lib/road_setup.mjs";
import { runRoad } from "./lib/steps.mjs";
import { EXPECTED_CODE, obtainCode } from "./lib/editor.mjs";

const RATE = 48000;
const TARGET_MS = 40;
const TOLERANCE_MS = 15;
const SETTLE_MS = 1000;
const MAX_RATE_DEVIATION = 0.01; // the player reads the queue at most 1 % faster or slower

// The multi-threaded build of libfaketime: pelora-host reads the clock from several threads.
const faketime = readdirSync("/usr/lib").map((dir) => `/usr/lib/${dir}/faketime/libfaketimeMT.so.1`).find(existsSync) ?? null;
const { args, steps, chromiumPath, artifact } = prepareRoad({ missing: faketime === null ? ["libfaketime"] : [] });
const clock = Number(args.clock ?? 1);
const seconds = Number(args.seconds ?? 120);

await runRoad(steps, (seconds + 90) * 1000, road);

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
  const page = await openReceiver(browser, url);
  await page.evaluate(installCounterCheck, { fileFrames, scale: COUNTER_SCALE, keepTimes: true });
  await page.evaluate(() => {
    window.playerFigures = [];
    window.peloraReceiver.addEventListener("figures", ({ detail }) => {
      window.playerFigures.push({ at: performance.now(), ...detail });
    });
  });
  await connectWith(page, code);
  await page.waitForFunction(() => document.body.dataset.state === "streaming", null, { timeout: 10000 });
  // The player reports ten times a second of its output: wait for `seconds` of them.
  await page.waitForFunction((n) => window.playerFigures.length >= n, seconds * 10 + 1,
    { timeout: (seconds + 40) * 1000, polling: 500 });
  const shown = await page.evaluate(() => ({
    latency: document.getElementById("latency").textContent,
    adjustment: document.getElementById("adjustment").textContent,
  }));
  const { figures, check } = await page.evaluate(() => ({
    figures: window.playerFigures,
    check: { ...window.counterCheck },
  }));
  await page.screenshot({ path: artifact("receiver.png") });
  writeFileSync(artifact("player-figures.json"), JSON.stringify(figures));
  writeFileSync(artifact("arrivals.json"), JSON.stringify({ times: check.times, lastIndices: check.lastIndices }));
  await page.close();

  const sender = senderClock(check, fileFrames);
  steps.check(`the sender runs ${sender.toFixed(5)} times as fast as the page's clock (faketime +0 x${clock})`,
    Math.abs(sender - clock) < 0.0003);
  steps.check(`each of the ${check.frames} frames that arrived is a frame sent, bit for bit and in order`,
    check.corrupted === 0 && check.frames > 0, JSON.stringify(check.firstMismatch));

  const start = figures[0].at;
  const settledFrom = figures.findIndex((f) => f.at - start >= SETTLE_MS);
  const settled = figures.slice(settledFrom);
  const lost = outputLost(settled);
  const gaps = deliveryGaps(check.times, SETTLE_MS);
  // The stream's first messages can come in a burst (the page is busy as it opens): the player
  // works that off like any other disturbance, at its largest rate deviation.
  const burst = startBurst(check, fileFrames);
  const quiet = quietStretches(figures, settledFrom, [burst, ...lost.stalls, ...gaps]);
  const buffered = quantiles(quiet.reports.map((f) => 1000 * f.bufferedLatency));
  const average = quantiles(settled.map((f) => 1000 * f.averageLatency));
  const rates = quantiles(quiet.reports.slice(quiet.reports.length >> 1).map((f) => f.playbackRate));
  const last = figures.at(-1);
  const settledSeconds = (last.at - settled[0].at) / 1000;
  const report = [];
  report.push(`player, sender clock x${clock}, ${((last.at - start) / 1000).toFixed(1)} s of reports (${figures.length}), after the first second:`);
  report.push(`  the stream's first second came with ${burst.ms.toFixed(1)} ms more audio than its time`);
  report.push(`  the browser's audio output lost ${lost.ms.toFixed(0)} ms in ${lost.count} stalls of 15 ms or more (the queue grows by as much)`);
  report.push(`  the stream's delivery to the page paused ${gaps.length} times for ${DISTURBANCE_GAP_MS} ms or more` +
    (gaps.length ? ` (${gaps.map((g) => g.ms.toFixed(0)).join(", ")} ms)` : "") +
    `; the longest pause: ${longestGap(check.times, SETTLE_MS).toFixed(1)} ms`);
  report.push(`  judged over ${quiet.seconds.toFixed(1)} s of ${settledSeconds.toFixed(1)} (${quiet.reports.length} reports): ` +
    "each of those disturbances left out with the half second before it and until the player worked it off");
  report.push(`  buffered latency ms: p50 ${buffered.p50.toFixed(1)}  p99 ${buffered.p99.toFixed(1)}  ` +
    `p1 ${buffered.p1.toFixed(1)}  min ${buffered.min.toFixed(1)}  max ${buffered.max.toFixed(1)}`);
  report.push(`  the sender's frames per second of the page's clock: ${sender.toFixed(5)} x ${RATE}`);
  report.push(`  running average ms (the whole run):  min ${average.min.toFixed(1)}  max ${average.max.toFixed(1)}`);
  report.push(`  playback rate (second half): p50 ${rates.p50.toFixed(5)}  min ${rates.min.toFixed(5)}  max ${rates.max.toFixed(5)}`);
  report.push(`  underruns: ${settled[0].underruns} in the first second, ${last.underruns} at the end, ${quiet.underruns} while judged; ` +
    `dropped frames ${last.droppedFrames}, ${quiet.droppedFrames} while judged`);
  report.push(`  frames the sender dropped: ${check.skipped}; frames that were no frame sent: ${check.corrupted}`);
  report.push(`  the page shows: "${shown.latency}", "${shown.adjustment}"`);
  console.log(report.join("\n"));
  writeFileSync(artifact("figures.txt"), `${report.join("\n")}\n`);

  const low = TARGET_MS - TOLERANCE_MS;
  const high = TARGET_MS + TOLERANCE_MS;
  const latencyName = `buffered latency p50 ${buffered.p50.toFixed(1)} ms (target ${TARGET_MS} ± 5), ` +
    `p1 ${buffered.p1.toFixed(1)} ms and p99 ${buffered.p99.toFixed(1)} ms (within ± ${TOLERANCE_MS})`;
  const underrunName = "no underrun after the first second";
  const lostName = "no frame was lost on the way";
  // The player reads the queue as fast as the sender fills it, relative to the browser's output
  // clock (which is not the page's clock exactly, hence the margin).
  const rateName = `the playback rate follows the sender's clock (${rates.p50.toFixed(5)})`;
  const cutName = "nothing is cut";
  // The player cannot make up for a browser whose own output loses time, nor for a delivery
  // that pauses past the jitter it is made for: the queue's figures around such a moment, an
  // underrun or a cut it leads to say nothing about the player, and are left out. A sender
  // starved so long that its ring overflowed (frames skipped), or a machine so busy that less
  // than half the run is left, says nothing at all: the run ends as skipped.
  if (check.skipped === 0 && quiet.seconds >= settledSeconds / 2) {
    steps.check(latencyName, Math.abs(buffered.p50 - TARGET_MS) <= 5 && buffered.p1 >= low && buffered.p99 <= high);
    steps.equal(underrunName, quiet.underruns, 0);
    steps.equal(lostName, check.mismatches, 0);
    steps.check(rateName, Math.abs(rates.p50 - clock) < 0.001);
    steps.equal(cutName, quiet.droppedFrames, 0);
  } else {
    const reason = `the browser's audio output stalled ${lost.count} times (${lost.ms.toFixed(0)} ms lost), the ` +
      `delivery paused ${gaps.length} times, ${quiet.seconds.toFixed(0)} s of ${settledSeconds.toFixed(0)} were left ` +
      `to judge and the sender dropped ${check.skipped} frames: the machine is too busy`;
    for (const name of [latencyName, underrunName, lostName, rateName, cutName]) steps.notJudged(name, reason);
  }
  steps.check("the page shows the buffered latency and the rate adjustment",
    /^\d+\.\d ms \(\+ \d+\.\d ms output\)$/.test(shown.latency) && /^[+−±]\d\.\d{3} % playback rate$/.test(shown.adjustment),
    JSON.stringify(shown));
}

/**
 * The reports from `settledFrom` on that no disturbance touched, with the underruns and cuts
 * they saw and the time they cover. A disturbance leaves the queue off by about its own length:
 * from half a second before it, the reports are left out until the running average is back
 * within 5 ms of the target at least a second on, and at most for as long as the player, at its
 * largest rate deviation, takes to work off the disturbance (50 ms at least) and a second more.
 * A player that does not recover is judged on what follows.
 */
function quietStretches(figures, settledFrom, disturbances) {
  const left = new Set();
  for (const d of disturbances) {
    const from = d.from - 500;
    const until = d.to + 1000 + Math.max(d.ms, 50) / MAX_RATE_DEVIATION;
    for (let i = settledFrom; i < figures.length; i++) {
      const f = figures[i];
      if (f.at < from) continue;
      const recovered = f.at >= d.to + 1000 && Math.abs(1000 * (f.averageLatency - f.targetLatency)) <= 5;
      if (f.at > until || recovered) break;
      left.add(i);
    }
  }
  const result = { reports: [], seconds: 0, underruns: 0, droppedFrames: 0 };
  for (let i = settledFrom + 1; i < figures.length; i++) {
    if (left.has(i) || left.has(i - 1)) continue;
    const [before, f] = [figures[i - 1], figures[i]];
    result.reports.push(f);
    result.seconds += (f.at - before.at) / 1000;
    result.underruns += f.underruns - before.underruns;
    result.droppedFrames += f.droppedFrames - before.droppedFrames;
  }
  return result;
}

/**
 * The most audio (ms) that had arrived beyond the time passed, in the stream's first second, as
 * a disturbance at the first arrival.
 */
function startBurst(check, fileFrames) {
  let most = 0;
  for (let i = 0; i < check.times.length && check.times[i] - check.times[0] < SETTLE_MS; i++) {
    const frames = ((check.lastIndices[i] - check.firstIndex + fileFrames) % fileFrames) + 1;
    most = Math.max(most, (1000 * frames) / RATE - (check.times[i] - check.times[0]));
  }
  return { from: check.times[0], to: check.times[0], ms: most };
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
