// Browser latency: from the host's process() call for a block to the receiver page's receipt of
// that block's last frame, over a minute at 128-frame blocks, p50 and p99. Target: p99 <= 5 ms.
//
// The host plays a counter signal (every frame names its position) and logs the CLOCK_REALTIME
// of every process() call (--block-times); the page stamps each message with
// performance.timeOrigin + receivedAt. Both clocks are the machine's wall clock; the page's
// offset from it is measured at the start and at the end of the run and taken out. The
// baseline, in the same run and from the same host: a bare WebSocket client in this Node
// process, on a second code, for NODE_SECONDS; the page's figures are given as ratios to it.
//
//   node latency.mjs --host <pelora-host> --bundle <bundle> --shim <entropy shim> --out <dir>
//                    [--seconds 60] [--benchmark_* ignored]

import { readFileSync } from "node:fs";
import { connectWith, openReceiver } from "../../tests/e2e/lib/browser.mjs";
import { obtainCode, showsPicture } from "../../tests/e2e/lib/editor.mjs";
import { bridgeListening, waitFor } from "../../tests/e2e/lib/plugin.mjs";
import { recordNodeClient } from "./node_client.mjs";
import { COUNTER_SCALE, installCounterCheck, writeCounterWav } from "../../tests/e2e/lib/signal.mjs";
import { openEditorOnXvfb, prepareRoad, serveToChromium } from "../../tests/e2e/lib/road_setup.mjs";
import { Cleanup } from "../../tests/e2e/lib/steps.mjs";
import { sleep } from "../../tests/e2e/lib/x11.mjs";
import { impossible, judge, nothingMeasured } from "../verdict.mjs";

const BLOCK = 128;
const RATE = 48000;
const TARGET_P99_MS = 5;
const NODE_SECONDS = 15;

const { args, chromiumPath, artifact } = prepareRoad({ skipped: "bench_e2e skipped", skipStatus: 0 });
const seconds = Number(args.seconds ?? 60);

const cleanup = new Cleanup((seconds + 120) * 1000, () => console.error("bench_e2e: out of time"));
let status = 0;
try {
  if (!report(await measure())) status = 1;
} catch (error) {
  console.error(`bench_e2e failed: ${error.stack}`);
  status = 1;
} finally {
  await cleanup.run();
}
process.exit(status);

async function measure() {
  const fileFrames = Math.min(COUNTER_SCALE, (seconds + NODE_SECONDS + 30) * RATE);
  const wav = artifact("counter.wav");
  writeCounterWav(wav, fileFrames);
  const blockLog = artifact("block-times.txt");
  const { display, host, editor, ready } = await openEditorOnXvfb(cleanup, args, wav, null,
    ["--block", String(BLOCK), "--block-times", blockLog]);

  // The browser: the receiver page, with its sound and figures running as for a user.
  let code = await obtainCode(display, editor, ready);
  if (code === null) throw new Error(`no session code; host output:\n${host.output}`);
  const { url, browser } = await serveToChromium(cleanup, chromiumPath);
  const page = await openReceiver(browser, url);
  await page.evaluate(installCounterCheck, { fileFrames, scale: COUNTER_SCALE, keepTimes: true });
  await connectWith(page, code);
  await page.waitForFunction(() => document.body.dataset.state === "streaming", null, { timeout: 10000 });
  const offsetBefore = await page.evaluate(pageClockOffset);
  await sleep(seconds * 1000);
  const offsetAfter = await page.evaluate(pageClockOffset);
  const check = await page.evaluate(() => window.counterCheck);
  // The check keeps each message's receipt on the page's own clock (performance.now()): from
  // its time origin, as pageClockOffset's figures are.
  const origin = await page.evaluate(() => performance.timeOrigin);
  check.times = check.times.map((t) => origin + t);
  await page.close();
  if (check.mismatches !== 0) throw new Error(`the stream was not the signal: ${JSON.stringify(check.firstMismatch)}`);

  // The baseline: a bare client in this process, on a new code from the same editor.
  if ((await waitFor(() => !bridgeListening(), 3000)) === null) throw new Error("the code was not spent");
  if ((await showsPicture(display, editor, ready, 3000)) === null) throw new Error("the editor did not show \"Получить код\" again");
  code = await obtainCode(display, editor, ready);
  if (code === null) throw new Error("no second session code");
  const node = await recordNodeClient(code, NODE_SECONDS);

  const exited = await host.stop();
  if (exited.code !== 0) throw new Error(`host exited ${JSON.stringify(exited)}:\n${host.output}`);
  const blocks = readBlockTimes(blockLog);
  return {
    browser: latencies(check, blocks, fileFrames, pageToWallClock(offsetBefore, offsetAfter)),
    node: latencies(node, blocks, fileFrames, (t) => t),
    messages: check.messages,
    frames: check.frames,
    clock: offsetBefore.offset,
  };
}

// The page's clock (timeOrigin + now) minus the wall clock (Date.now), in ms: sampled at the
// instants where Date.now() ticks over, so the millisecond rounding drops out.
function pageClockOffset() {
  const offsets = [];
  for (let i = 0; i < 20; i++) {
    const start = Date.now();
    let tick;
    while ((tick = Date.now()) === start);
    offsets.push(performance.timeOrigin + performance.now() - tick);
  }
  offsets.sort((a, b) => a - b);
  return { at: performance.timeOrigin + performance.now(), offset: offsets[offsets.length >> 1] };
}

/** "block realtime_ns" lines -> Float64Array of ms since the epoch, indexed by block. */
function readBlockTimes(path) {
  const lines = readFileSync(path, "latin1").trim().split("\n");
  const times = new Float64Array(lines.length);
  for (const line of lines) {
    const [block, ns] = line.split(" ");
    times[Number(block)] = Number(BigInt(ns) / 1000n) / 1000;
  }
  return times;
}

function pageToWallClock(before, after) {
  const slope = (after.offset - before.offset) / (after.at - before.at);
  return (t) => t - (before.offset + slope * (t - before.at));
}

/**
 * Block b covers frames b * BLOCK .. b * BLOCK + BLOCK - 1 of the file (which does not wrap during
 * the run). Its latency: from its process() call to the receipt of the first message that
 * carried its last frame. The first second after admission is left out (start-up of the page's
 * audio and of the connection).
 */
function latencies(received, blocks, fileFrames, toWallClock) {
  const out = [];
  let message = 0;
  const firstBlock = Math.ceil(received.firstIndex / BLOCK) + Math.round(RATE / BLOCK);
  for (let b = firstBlock; b < blocks.length; b++) {
    const last = b * BLOCK + BLOCK - 1;
    if (last >= fileFrames) break;
    while (message < received.lastIndices.length && received.lastIndices[message] < last) message++;
    if (message === received.lastIndices.length) break;
    out.push(toWallClock(received.times[message]) - blocks[b]);
  }
  out.sort((x, y) => x - y);
  const at = (q) => out[Math.min(out.length - 1, Math.floor(q * out.length))];
  return { count: out.length, p50: at(0.5), p99: at(0.99), min: out[0], max: out[out.length - 1] };
}

/** Prints the figures and the verdict; false when the target is missed or a figure cannot be judged (the run fails). */
function report(run) {
  const { browser, node } = run;
  const ms = (v) => v.toFixed(3).padStart(8);
  console.log(`browser latency: process() of a ${BLOCK}-frame block at ${RATE} Hz to the receipt of its last frame`);
  console.log(`                      blocks       p50       p99       min       max   (ms)`);
  const row = (name, r) => console.log(`  ${name.padEnd(18)} ${String(r.count).padStart(7)}  ${ms(r.p50)}  ${ms(r.p99)}  ${ms(r.min)}  ${ms(r.max)}`);
  row(`receiver page ${seconds} s`, browser);
  row(`node client ${NODE_SECONDS} s`, node);
  console.log(`  ${run.frames} frames in ${run.messages} messages to the page, all bit-exact and in order`);
  console.log(`  browser / node client: p50 ${(browser.p50 / node.p50).toFixed(2)}, p99 ${(browser.p99 / node.p99).toFixed(2)}`);
  const problems = latencyProblems(run);
  for (const problem of problems) console.log(`  IMPOSSIBLE: ${problem}`);
  const verdict = problems.length ? "IMPOSSIBLE" : judge(browser.p99, TARGET_P99_MS);
  console.log(`  page p99 / target ${TARGET_P99_MS} ms: ${(browser.p99 / TARGET_P99_MS).toFixed(2)} (${verdict})`);
  console.log(`  page clock ${run.clock.toFixed(3)} ms from the wall clock (taken out)`);
  return verdict === "met";
}

// A latency is from a block's process() call to its receipt: never negative, and some blocks
// must have been measured on each side.
function latencyProblems(run) {
  const problems = [];
  for (const [side, r] of [["page", run.browser], ["node client", run.node]]) {
    const count = nothingMeasured(r.count);
    if (count !== null) problems.push(`${side} blocks: ${count}`);
    for (const q of ["p50", "p99", "min", "max"]) {
      const why = impossible(r[q]);
      if (why !== null) problems.push(`${side} ${q}: ${why}`);
    }
  }
  return problems;
}
