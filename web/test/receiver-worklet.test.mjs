// The player's worklet (receiver-worklet.js) outside a browser: the AudioWorklet
// globals it uses are stood in for, and its process() is called as the audio device would.
// The drift cases run a simulated clock: a sender whose clock is off by a given factor, messages
// that reach the page with random jitter, and an audio device asking for 128 frames at its own
// steady pace; they print the buffered latency they saw.
import { test } from "node:test";
import assert from "node:assert/strict";

const RATE = 48000;
const QUANTUM = 128;
let Processor = null;
globalThis.sampleRate = RATE;
globalThis.AudioWorkletProcessor = class {
  port = { reports: [], onmessage: null, postMessage(message) { this.reports.push(message); } };
};
globalThis.registerProcessor = (name, type) => { Processor = type; };
await import("../receiver-worklet.js");

const chunk = (frames, first = 0) => {
  const samples = new Float32Array(2 * frames);
  for (let i = 0; i < frames; i++) samples.set([first + i, -(first + i)], 2 * i);
  return samples;
};
const render = (player) => {
  const out = [new Float32Array(QUANTUM), new Float32Array(QUANTUM)];
  player.process([], [out]);
  return out;
};

test("a backlog that piles up before the first frame plays is skipped, not counted as a cut", () => {
  const player = new Processor();
  // The output starts late: half a second has come before its first request.
  let sent = 0;
  for (; sent < RATE / 2; sent += 2048) player.port.onmessage({ data: chunk(2048, sent) });
  render(player);
  assert.equal(player.droppedFrames, 0);
  assert.equal(player.cuts, 0);
  assert.ok(player.skippedFrames > 0);
  assert.ok(player.buffered <= 0.04 * RATE + 8, `${player.buffered} frames queued`);
  for (let i = 0; i < 40 && player.port.reports.length === 0; i++) render(player);
  const last = player.port.reports.at(-1);
  assert.equal(last.skippedFrames, player.skippedFrames, "the page is told");
  assert.equal(last.droppedFrames, 0);
});

test("playback starts exactly when the target and the kernel's half-width are queued", () => {
  for (const target of [0.02, 0.04]) {
    const player = new Processor({ processorOptions: { targetLatency: target } });
    const needed = Math.round(target * RATE) + 8;
    player.port.onmessage({ data: chunk(needed - 1, 1) });
    const [silent] = render(player);
    assert.ok(silent.every((v) => v === 0), `${target} s: silent with one frame short`);
    assert.equal(player.buffered, needed - 1, `${target} s: nothing consumed while priming`);
    player.port.onmessage({ data: chunk(1, needed) });
    const [left] = render(player);
    assert.ok(left.some((v) => v !== 0), `${target} s: plays once the last frame is there`);
  }
});

// A deterministic generator (xorshift32), so that a failing run can be repeated.
function random(seed) {
  let x = seed >>> 0 || 1;
  return () => {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    return x / 2 ** 32;
  };
}

const TONE_HZ = 997;
const TONE = 0.5;

/**
 * Runs the player against a simulated sender for `seconds` of the audio device's time. The
 * sender plays a tone (left sine, right cosine) in `block`-frame messages, its clock `clock`
 * times the device's; each message arrives 10 ms ± `jitterMs` after it was sent, in order (one
 * TCP connection). `burstSeconds` of audio are already waiting when the player starts.
 * `stalls`: [{ at, ms, drainMs }], the delivery holds every message due in that time until its
 * end (then they arrive at once, or spread over drainMs); `losses`: [{ at, ms }], the messages sent in that time never come (the
 * sender dropped them). The audio device of a loaded browser: `lateRenders`: [{ at, ms }], the
 * quanta due in that time are rendered only at its end, back to back, after the messages that came
 * meanwhile (the output loses no time); `outputLosses`: [{ at, ms }], the device's clock falls that
 * much behind for good (the messages come as much earlier on it). Returns the queue at every
 * quantum after `settleSeconds`, what the output looked like, and how each stall was ridden out.
 */
function simulate({ clock, seconds, jitterMs = 10, block = 128, target, burstSeconds = 0, settleSeconds = 1, seed = 1, stalls = [], losses = [],
  lateRenders = [], outputLosses = [], watch = () => {} }) {
  const player = new Processor(target === undefined ? undefined : { processorOptions: { targetLatency: target } });
  const next = random(seed);
  const step = (2 * Math.PI * TONE_HZ) / RATE;
  let sentFrames = 0;
  const send = () => {
    const samples = new Float32Array(2 * block);
    for (let i = 0; i < block; i++) {
      samples[2 * i] = TONE * Math.sin(step * (sentFrames + i));
      samples[2 * i + 1] = TONE * Math.cos(step * (sentFrames + i));
    }
    sentFrames += block;
    player.port.onmessage({ data: samples });
  };
  while (sentFrames < burstSeconds * RATE) send();
  const burstFrames = sentFrames;
  let lastArrival = 0;
  let sendAt = 0; // seconds of device time at which the next message leaves the sender
  const arrivals = [];
  const queue = [];
  const out = [new Float32Array(QUANTUM), new Float32Array(QUANTUM)];
  let previous = [0, 0];
  let previousRight = 0;
  let worstBend = 0; // the largest second difference of the output
  let peak = 0;
  let outsideAt = 0; // the last time the queue was more than 15 ms off the target
  let worstStep = 0; // the largest step between two output samples
  let worstRateOff = 0; // the largest |rate - clock| away from a stall
  let droppedAtSettle = null;
  const recovery = stalls.map(() => 0); // seconds from a stall's end until the queue was back for good
  const quanta = Math.round((seconds * RATE) / QUANTUM);
  const settle = Math.round((settleSeconds * RATE) / QUANTUM);
  for (let q = 0; q < quanta; q++) {
    const now = (q * QUANTUM) / RATE;
    while (sendAt <= now + 0.05) { // messages sent up to 50 ms ahead: their arrival times
      const delay = 0.01 + ((2 * next() - 1) * jitterMs) / 1000;
      lastArrival = Math.max(lastArrival, sendAt + delay);
      for (const stall of stalls) {
        const end = stall.at + stall.ms / 1000;
        const drain = (stall.drainMs ?? 0) / 1000; // the backlog comes over this long after the end
        if (lastArrival >= stall.at && lastArrival < end) lastArrival = end + (drain * (lastArrival - stall.at)) / (end - stall.at);
      }
      const lost = outputLosses.reduce((sum, loss) => (lastArrival >= loss.at ? sum + loss.ms / 1000 : sum), 0);
      if (!losses.some((loss) => sendAt >= loss.at && sendAt < loss.at + loss.ms / 1000)) arrivals.push(lastArrival - lost);
      sendAt += block / (RATE * clock);
    }
    const late = lateRenders.find((l) => now >= l.at && now < l.at + l.ms / 1000);
    const renderedAt = late === undefined ? now : late.at + late.ms / 1000;
    while (arrivals.length > 0 && arrivals[0] <= renderedAt) { arrivals.shift(); send(); }
    if (q >= settle) queue.push(player.buffered / RATE);
    const off = Math.abs(player.buffered - player.targetFrames) / RATE > 0.015;
    if (off) outsideAt = now;
    stalls.forEach((stall, i) => {
      const end = stall.at + stall.ms / 1000;
      if (off && now >= end && now < end + 5) recovery[i] = now + QUANTUM / RATE - end;
    });
    player.process([], [out]);
    watch(now, player);
    if (q === settle) droppedAtSettle = player.droppedFrames;
    if (q >= settle && !stalls.some((stall) => now >= stall.at && now < stall.at + stall.ms / 1000 + 0.2)) {
      worstRateOff = Math.max(worstRateOff, Math.abs(player.playbackRate - clock));
    }
    if (q >= settle) {
      for (let i = 0; i < QUANTUM; i++) {
        worstStep = Math.max(worstStep, Math.abs(out[0][i] - previous[1]), Math.abs(out[1][i] - previousRight));
        previousRight = out[1][i];
        const bend = Math.abs(out[0][i] - 2 * previous[1] + previous[0]);
        if (bend > worstBend) worstBend = bend;
        if (Math.abs(out[0][i]) > peak) peak = Math.abs(out[0][i]);
        previous = [previous[1], out[0][i]];
      }
    } else {
      previous = [out[0][QUANTUM - 2], out[0][QUANTUM - 1]];
      previousRight = out[1][QUANTUM - 1];
    }
  }
  queue.sort((a, b) => a - b);
  const at = (p) => 1000 * queue[Math.min(queue.length - 1, Math.floor(p * queue.length))];
  const report = player.port.reports.at(-1);
  return {
    player, burstFrames, worstBend, worstStep, worstRateOff, recovery, peak, playbackRate: report.playbackRate, outsideAt,
    droppedAfterSettle: player.droppedFrames - (droppedAtSettle ?? 0),
    ms: { min: at(0), p1: at(0.01), p50: at(0.5), p99: at(0.99), max: at(1) },
  };
}

const figures = (name, r) =>
  `${name.padEnd(34)} buffered ms: min ${r.ms.min.toFixed(1)}  p1 ${r.ms.p1.toFixed(1)}  p50 ${r.ms.p50.toFixed(1)}  ` +
  `p99 ${r.ms.p99.toFixed(1)}  max ${r.ms.max.toFixed(1)}   rate ${((r.playbackRate - 1) * 100).toFixed(3)} %   ` +
  `underruns ${r.player.underruns}  cuts ${r.player.cuts}  dropped ${r.player.droppedFrames}  within ±15 ms from ${r.outsideAt.toFixed(2)} s on`;

// A frame dropped or played twice bends the tone by about TONE * step; the interpolated tone,
// even at the largest rate change, by TONE * step^2 at most.
function assertCleanTone(r, name) {
  const step = (2 * Math.PI * TONE_HZ * 1.01) / RATE;
  assert.ok(r.worstBend < TONE * step * step * 1.05, `${name}: the output bends by ${r.worstBend} (a jump in the tone)`);
  assert.ok(Math.abs(r.peak - TONE) < TONE * 0.005, `${name}: the tone's peak is ${r.peak}, sent ${TONE}`);
}

test("the player holds its target latency against a sender clock off by ±0.2 % over 10 minutes", () => {
  const cases = [
    { name: "sender 0.2 % fast, 128-frame blocks", clock: 1.002 },
    { name: "sender 0.2 % slow, 128-frame blocks", clock: 0.998 },
  ];
  for (const c of cases) {
    // The player learns the clocks' difference in its first seconds.
    const r = simulate({ ...c, seconds: 600, seed: 7, settleSeconds: 10 });
    console.log(figures(`${c.name}, ±10 ms jitter, 600 s`, r));
    assert.ok(r.ms.min >= 40 - 15 && r.ms.max <= 40 + 15, `${c.name}: buffered latency out of 40 ± 15 ms`);
    assert.equal(r.player.underruns, 0, `${c.name}: underruns`);
    assert.equal(r.droppedAfterSettle, 0, `${c.name}: dropped frames`);
    // Settled, the reading rate matches the sender's clock, and never strays far from it.
    assert.ok(Math.abs(r.playbackRate - c.clock) < 0.0005, `${c.name}: playback rate ${r.playbackRate}`);
    assert.ok(r.worstRateOff <= 0.001, `${c.name}: the rate strayed ${r.worstRateOff} from the sender's clock`);
    assertCleanTone(r, c.name);
  }
});

test("a burst at the start is skipped, not played off at a raised pitch, and a set target is held", () => {
  const cases = [
    // The burst leaves the queue without the delivery's delay in it: the rate control works that
    // off within the first seconds.
    { name: "250 ms burst at the start", clock: 1, burstSeconds: 0.25, target: 0.04, settleSeconds: 25 },
    { name: "target 100 ms, sender 0.2 % fast", clock: 1.002, target: 0.1, settleSeconds: 5 },
    { name: "target 20 ms, sender 0.2 % slow, ±5 ms", clock: 0.998, target: 0.02, jitterMs: 5, settleSeconds: 5 },
  ];
  for (const c of cases) {
    const r = simulate({ ...c, seconds: 120 });
    console.log(figures(`${c.name}, 120 s`, r));
    const target = 1000 * c.target;
    assert.ok(r.ms.min >= target - 15 && r.ms.max <= target + 15,
      `${c.name}: buffered latency ${r.ms.min}..${r.ms.max} ms after ${c.settleSeconds ?? 1} s, target ${target} ms`);
    assert.equal(r.player.underruns, 0, `${c.name}: underruns`);
    assert.equal(r.droppedAfterSettle, 0, `${c.name}: dropped frames`);
    assert.ok(r.worstRateOff <= 0.001, `${c.name}: the rate strayed ${r.worstRateOff} from the sender's clock`);
    if (c.burstSeconds) assert.ok(r.player.skippedFrames >= (c.burstSeconds - 0.05) * RATE, `${c.name}: skipped ${r.player.skippedFrames}`);
    assertCleanTone(r, c.name);
  }
});

// The tone's own largest step between two samples, as read at most 0.3 % fast (the sender's
// clock 0.2 % fast, and the reading's own margin).
const TONE_STEP = TONE * 2 * Math.sin((Math.PI * TONE_HZ * 1.003) / RATE);

test("after a stall of the delivery the player is back on its target within 200 ms, every gap and cut faded", () => {
  const stalls = [{ at: 20, ms: 50 }, { at: 40, ms: 200 }, { at: 60, ms: 800 }];
  const cases = [
    { name: "target 40 ms, sender 0.2 % fast", clock: 1.002, target: 0.04 },
    { name: "target 40 ms, sender 0.2 % slow", clock: 0.998, target: 0.04 },
    { name: "auto target, sender 0.2 % fast", clock: 1.002, target: "auto", jitterMs: 3 },
    // The backlog trickling in over 150 ms after the stall, as a sender's ring drains.
    { name: "target 40 ms, the backlog over 150 ms", clock: 1.002, target: 0.04, stalls: stalls.map((s) => ({ ...s, drainMs: 150 })) },
  ];
  for (const c of cases) {
    const r = simulate({ stalls, ...c, seconds: 90, settleSeconds: 5 });
    console.log(`${figures(`${c.name}, stalls 50/200/800 ms`, r)}\n    back within ±15 ms ` +
      `${r.recovery.map((s) => `${(1000 * s).toFixed(0)} ms`).join(", ")} after each stall; largest step ` +
      `${r.worstStep.toFixed(4)} (the tone's own ${TONE_STEP.toFixed(4)}); rate off the clock away from stalls ` +
      `${(100 * r.worstRateOff).toFixed(3)} %`);
    r.recovery.forEach((s, i) => assert.ok(s <= 0.2, `${c.name}: ${(1000 * s).toFixed(0)} ms to recover from the ${stalls[i].ms} ms stall`));
    assert.ok(r.worstStep <= TONE_STEP, `${c.name}: a step of ${r.worstStep} in the output (a click)`);
    assert.ok(r.worstRateOff <= 0.001, `${c.name}: the rate strayed ${r.worstRateOff} from the sender's clock`);
    assert.ok(r.player.underruns >= 2 && r.player.underruns <= 3, `${c.name}: ${r.player.underruns} underruns`);
    assert.ok(r.player.droppedFrames >= 0.8 * RATE, `${c.name}: only ${r.player.droppedFrames} frames dropped`);
  }
});

test("a backlog that comes in two parts after a stall is cut once to the target, not past it", () => {
  const player = new Processor();
  let sent = 0;
  const send = (frames) => { player.port.onmessage({ data: chunk(frames, sent) }); sent += frames; };
  const quanta = (n, flowing) => { for (let i = 0; i < n; i++) { if (flowing) send(QUANTUM); render(player); } };
  send(0.04 * RATE);
  quanta(375, true); // a second of steady flow
  quanta(300, false); // an 800 ms stall: the queue runs dry
  send(0.3 * RATE); // the first part of the backlog
  quanta(38, true);
  send(0.5 * RATE); // the rest, 100 ms later
  const queue = [];
  for (let i = 0; i < 375; i++) { quanta(1, true); queue.push(player.buffered / RATE); }
  const late = queue.slice(75); // from 200 ms on
  assert.ok(late.every((q) => Math.abs(q - 0.04) <= 0.015), `the queue from 200 ms on: ${Math.min(...late)}..${Math.max(...late)} s`);
  assert.equal(player.underruns, 1);
});

// A browser's audio device renders several quanta back to back, and the messages that came in
// meanwhile are queued only between its callbacks: the queue swings by a callback's length, and
// the rate control holds its mean, not its low point, at the target. A cut must land it there too.
test("after a stall the queue's level is back on the target, with the device rendering several quanta at a time", () => {
  for (const { quantaPerCallback, target } of [
    { quantaPerCallback: 4, target: 0.04 },
    { quantaPerCallback: 8, target: 0.04 },
    { quantaPerCallback: 8, target: "auto" },
  ]) {
    const player = new Processor({ processorOptions: { targetLatency: target } });
    const stall = { at: 20, end: 20.8 };
    const offsets = []; // [seconds, queue minus target in seconds] at every quantum
    let sendAt = 0;
    for (let q = 0; q < 24 * RATE / QUANTUM; q += quantaPerCallback) {
      const now = (q * QUANTUM) / RATE;
      // The sender, 0.2 % fast, in 128-frame messages; none come during the stall, and its
      // backlog comes in two parts: enough to start playing again, then the rest 20 ms later.
      const sentBy = now >= stall.end && now < stall.end + 0.02 ? stall.at + 0.045 : now;
      while (sendAt <= sentBy && !(now >= stall.at && now < stall.end)) {
        player.port.onmessage({ data: new Float32Array(2 * QUANTUM).fill(0.25) });
        sendAt += QUANTUM / (RATE * 1.002);
      }
      for (let k = 0; k < quantaPerCallback; k++) {
        offsets.push([(q + k) * QUANTUM / RATE, (player.buffered - player.targetFrames) / RATE]);
        render(player);
      }
    }
    const mean = (from, to) => {
      const span = offsets.filter(([t]) => t >= from && t < to).map(([, off]) => off);
      return span.reduce((sum, off) => sum + off, 0) / span.length;
    };
    const before = mean(stall.at - 5, stall.at);
    const after = mean(stall.end + 0.2, stall.end + 0.5);
    const name = `${quantaPerCallback} quanta a callback, target ${target}`;
    console.log(`${name}: the queue's mean off the target ${(1000 * before).toFixed(1)} ms before the stall, ` +
      `${(1000 * after).toFixed(1)} ms 0.2 .. 0.5 s after it`);
    assert.ok(Math.abs(after - before) <= 0.004, `${name}: the queue sits ${(1000 * (after - before)).toFixed(1)} ms off where it was`);
    assert.equal(player.underruns, 1, `${name}: underruns`);
  }
});

test("frames lost at the sender move neither the reading rate nor the auto target", () => {
  for (const target of [0.04, "auto"]) {
    const targets = [];
    let before = 0;
    const r = simulate({ clock: 0.998, seconds: 60, target, jitterMs: 3, settleSeconds: 5, losses: [{ at: 20, ms: 600 }],
      watch: (now, player) => {
        if (now < 20) before = player.targetFrames / RATE;
        else targets.push(player.targetFrames / RATE);
      } });
    const most = Math.max(...targets);
    console.log(`${figures(`target ${target}, 600 ms lost at the sender at 20 s`, r)}; rate off the clock ` +
      `${(100 * r.worstRateOff).toFixed(3)} %; target ${(1000 * before).toFixed(1)} ms before, up to ${(1000 * most).toFixed(1)} ms after`);
    // The loss is no stall of the delivery: judged throughout, but for the underrun it makes.
    assert.ok(r.worstRateOff <= 0.001, `${target}: the rate strayed ${r.worstRateOff} from the sender's clock`);
    assert.ok(most <= before, `${target}: the target rose from ${before} s to ${most} s`);
  }
});

// A loaded browser renders its output late now and then and catches up (its reports come late,
// the next ones early), and its output may lose a few ms for good, once or twice within a second
// or so, one of them right where a stall's backlog comes: the messages come that much earlier on
// its clock from then on. The clocks' rates do not change: neither may the reading rate.
test("a loaded browser's late renderings and lost output around a stall leave the reading rate on the sender's clock", () => {
  // Every 200 ms for 0.7 s, the device's callbacks 10 ms late, then back to back.
  const pattern = (from) => Array.from({ length: 4 }, (_, i) => ({ at: from + 0.2 * i, ms: 10 }));
  const lateRenders = [...pattern(28), ...pattern(32.9)];
  const stalls = [{ at: 30, ms: 50 }];
  const cases = [
    { name: "late renderings around a 50 ms stall", outputLosses: [] },
    { name: "and the output losing 10 ms before it", outputLosses: [{ at: 28.85, ms: 10 }] },
    { name: "and 10 ms more as its backlog comes", outputLosses: [{ at: 28.85, ms: 10 }, { at: 30.06, ms: 10 }] },
  ];
  for (const target of [0.04, "auto"]) {
    for (const c of cases) {
      const name = `${c.name}, target ${target}`;
      const r = simulate({ clock: 1.002, seconds: 60, target, jitterMs: 3, settleSeconds: 5, stalls, lateRenders, outputLosses: c.outputLosses });
      console.log(`${figures(name, r)}; rate off the clock away from the stall ${(100 * r.worstRateOff).toFixed(3)} %`);
      assert.ok(r.worstRateOff <= 0.001, `${name}: the rate strayed ${r.worstRateOff} from the sender's clock`);
      assertCleanTone(r, name);
    }
  }
});

test("after an underrun the rate control starts afresh from the primed queue, keeping the clocks' difference", () => {
  let before = null;
  let after = null;
  let dry = false;
  simulate({
    clock: 1.002, seconds: 40, target: 0.04, jitterMs: 3, stalls: [{ at: 30, ms: 300 }],
    watch: (now, player) => {
      if (now < 29.9) before = { rate: player.playbackRate };
      if (player.underruns > 0 && player.priming) dry = true;
      else if (dry && after === null) after = { rate: player.playbackRate, queued: player.buffered, target: player.targetFrames };
    },
  });
  assert.ok(after !== null, "the stall ran the queue dry");
  assert.ok(Math.abs(before.rate - 1.002) < 0.0003, `the rate before: ${before.rate}`);
  // The clocks' difference is kept (the proportional part adds at most 0.05 %), not learned anew.
  assert.ok(Math.abs(after.rate - 1.002) < 0.0006, `the first rate after the underrun: ${after.rate}`);
  // It plays on from the target's worth of the stall's backlog (the newest), not from all of it.
  assert.ok(Math.abs(after.queued - after.target) < 0.01 * RATE, `the queue as playing resumed: ${after.queued} frames`);
});

test("the auto target follows the delivery's jitter: low when it is small, rising at once, falling slowly", () => {
  const run = (jitterMs, stalls = []) => {
    const targets = [];
    const r = simulate({ clock: 1.002, seconds: 120, target: "auto", jitterMs, settleSeconds: 60, stalls,
      watch: (now, player) => targets.push([now, player.targetFrames / RATE]) });
    const settled = targets.filter(([t]) => t >= 60).map(([, v]) => v).sort((a, b) => a - b);
    console.log(`${figures(`auto, ±${jitterMs} ms jitter, 120 s`, r)}  target after 60 s ` +
      `${(1000 * settled[0]).toFixed(1)}..${(1000 * settled.at(-1)).toFixed(1)} ms`);
    return { r, targets, settled };
  };
  const quiet = run(2);
  const median = (sorted) => sorted[sorted.length >> 1];
  assert.ok(median(quiet.settled) <= 0.02 && quiet.r.ms.p50 <= 20, `quiet: target ${median(quiet.settled)} s, queue ${quiet.r.ms.p50} ms`);
  assert.equal(quiet.r.player.underruns, 0);
  const busy = run(15);
  assert.ok(busy.settled[0] >= 0.025 && busy.settled.at(-1) <= 0.06, `busy: target ${busy.settled[0]}..${busy.settled.at(-1)} s`);
  assert.equal(busy.r.player.underruns, 0);
  // A 60 ms stall at 70 s: the target covers it from its end on, and falls back no faster than
  // the reading can follow unheard.
  const stalled = run(2, [{ at: 70, ms: 60 }]);
  const at = (t) => stalled.targets.find(([now]) => now >= t)[1];
  assert.ok(at(70.1) >= 0.06 && at(70.1) <= 0.1, `the target after the stall: ${at(70.1)} s`);
  assert.ok(at(80) >= at(70.1) - 0.0031 && at(80) < at(70.1), `ten seconds on: ${at(80)} s`);
  assert.ok(stalled.targets.every(([, v]) => v >= 0.01 && v <= 0.1), "within its bounds");
});

test("the player takes a new target from the page and clamps nonsense", () => {
  const player = new Processor();
  const table = [
    [0.08, 0.08 * RATE],
    [1e-9, 0.005 * RATE],
    [60, 1 * RATE],
    [Number.NaN, 0.04 * RATE],
    [0.06, 0.06 * RATE],
  ];
  for (const [seconds, frames] of table) {
    player.port.onmessage({ data: { targetLatency: seconds } });
    assert.equal(player.targetFrames, frames, `target ${seconds} s`);
  }
  player.port.onmessage({ data: "not a chunk" }); // ignored
  assert.equal(player.buffered, 0);
});
