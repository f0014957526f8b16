// Browser latency: from the host's process() call for a block to the receiver page's receipt of
// that block's last frame, over a minute at 128-frame blocks, p50 and p99. Target: p99 <= 5 ms.
//
// The host plays a counter signal (every frame names its position) and logs the CLOCK_REALTIME
// of every process() call (--block-times); the page stamps each message with
// performance.timeOrigin + receivedAt. Both clocks are the machine's wall clock; the page's
// offset from it is measured at the start and at the end of the run and taken out.
//
//   node latency.mjs --host <pelora-host> --bundle <bundle> --shim <entropy shim> --out <dir>
//                    [--seconds 60] [--benchmark_* ignored]

import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { connectWith, findChromium, launchChromium, openReceiver } from "../../tests/e2e/lib/browser.mjs";
import { missingTools, openEditor, obtainCode } from "../../tests/e2e/lib/editor.mjs";
import { COUNTER_SCALE, installCounterCheck, writeCounterWav } from "../../tests/e2e/lib/signal.mjs";
import { Cleanup, parseArgs } from "../../tests/e2e/lib/steps.mjs";
import { Display, sleep, startXvfb } from "../../tests/e2e/lib/x11.mjs";
import { startServer } from "../../web/serve.mjs";

const BLOCK = 128;
const RATE = 48000;
const TARGET_P99_MS = 5;

const args = parseArgs(process.argv.slice(2));
const seconds = Number(args.seconds ?? 60);
const chromiumPath = findChromium();
const missing = [...(chromiumPath === null ? ["chromium"] : []), ...missingTools()];
if (missing.length > 0) {
  console.log(`bench_e2e skipped: needs ${missing.join(", ")}`);
  process.exit(0);
}
mkdirSync(args.out, { recursive: true });
const artifact = (name) => join(args.out, name);

const cleanup = new Cleanup((seconds + 120) * 1000, () => console.error("bench_e2e: out of time"));
let status = 0;
try {
  report(await measure());
} catch (error) {
  console.error(`bench_e2e failed: ${error.stack}`);
  status = 1;
} finally {
  await cleanup.run();
}
process.exit(status);

async function measure() {
  const fileFrames = Math.min(COUNTER_SCALE, (seconds + 30) * RATE);
  const wav = artifact("counter.wav");
  writeCounterWav(wav, fileFrames);
  const blockLog = artifact("block-times.txt");
  const xvfb = await startXvfb();
  cleanup.push(() => xvfb.stop());
  const display = new Display(xvfb.display);
  const { host, editor, ready } = await openEditor(display, args, wav, null,
    ["--block", String(BLOCK), "--block-times", blockLog]);
  cleanup.push(() => host.stop());
  const code = await obtainCode(display, editor, ready);
  if (code === null) throw new Error(`no session code; host output:\n${host.output}`);

  const { server, url } = await startServer();
  cleanup.push(() => server.close());
  const browser = await launchChromium(chromiumPath);
  cleanup.push(() => browser.close());
  const page = await openReceiver(browser, url);
  await page.evaluate(installCounterCheck, { fileFrames, scale: COUNTER_SCALE, keepTimes: true });
  await connectWith(page, code);
  await page.waitForFunction(() => document.body.dataset.state === "streaming", null, { timeout: 10000 });
  const offsetBefore = await page.evaluate(pageClockOffset);
  await sleep(seconds * 1000);
  const offsetAfter = await page.evaluate(pageClockOffset);
  const check = await page.evaluate(() => window.counterCheck);
  await page.close();
  const exited = await host.stop();
  if (exited.code !== 0) throw new Error(`host exited ${JSON.stringify(exited)}:\n${host.output}`);
  return { check, offsetBefore, offsetAfter, blocks: readBlockTimes(blockLog), fileFrames };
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

function analyse({ check, offsetBefore, offsetAfter, blocks, fileFrames }) {
  if (check.mismatches !== 0) throw new Error(`the stream was not the signal: ${JSON.stringify(check.firstMismatch)}`);
  const slope = (offsetAfter.offset - offsetBefore.offset) / (offsetAfter.at - offsetBefore.at);
  const wallClock = (t) => t - (offsetBefore.offset + slope * (t - offsetBefore.at));
  // Frame k of the file was processed in block b with (b * BLOCK) % fileFrames <= k, and the file
  // does not wrap during the run. Each block is measured at the first message carrying its last frame.
  const latencies = [];
  let message = 0;
  const firstBlock = Math.ceil(check.firstIndex / BLOCK);
  for (let b = firstBlock; b < blocks.length; b++) {
    const last = b * BLOCK + BLOCK - 1;
    if (last >= fileFrames) break;
    while (message < check.lastIndices.length && check.lastIndices[message] < last) message++;
    if (message === check.lastIndices.length) break;
    latencies.push(wallClock(check.times[message]) - blocks[b]);
  }
  latencies.sort((a, b) => a - b);
  const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
  return {
    blocks: latencies.length, p50: at(0.5), p99: at(0.99), max: latencies[latencies.length - 1],
    min: latencies[0], messages: check.messages, frames: check.frames,
    drift: slope * 60000, offset: offsetBefore.offset,
  };
}

function report(run) {
  const r = analyse(run);
  const ms = (v) => v.toFixed(3);
  console.log(`browser latency, process() of a ${BLOCK}-frame block to the page's receipt, ${seconds} s at ${RATE} Hz`);
  console.log(`  blocks measured   ${r.blocks} (${r.frames} frames in ${r.messages} messages, all bit-exact)`);
  console.log(`  p50               ${ms(r.p50)} ms`);
  console.log(`  p99               ${ms(r.p99)} ms   (target <= ${TARGET_P99_MS} ms: ratio ${(r.p99 / TARGET_P99_MS).toFixed(2)})`);
  console.log(`  min / max         ${ms(r.min)} / ${ms(r.max)} ms`);
  console.log(`  block period      ${ms((1000 * BLOCK) / RATE)} ms (p50 ratio ${(r.p50 / ((1000 * BLOCK) / RATE)).toFixed(2)})`);
  console.log(`  page clock        ${ms(r.offset)} ms from the wall clock, drift ${ms(r.drift)} ms/min (corrected)`);
  console.log(r.p99 <= TARGET_P99_MS ? "  target met" : "  TARGET MISSED");
}
