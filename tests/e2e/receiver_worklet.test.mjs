// The receiver page's player (web/receiver-worklet.js) outside a browser: the AudioWorklet
// globals it uses are stood in for, and its process() is called as the audio device would.
// The drift cases run a simulated clock: a sender whose clock is off by a given factor, messages
// that reach the page with random jitter, and an audio device asking for 128 frames at its own
// steady pace; they print the buffered latency they saw.
import { test } from "node:test";
import assert from "node:assert/strict";

const RATE = 48000;
const QUANTUM = 128;
let Player = null;
globalThis.sampleRate = RATE;
globalThis.AudioWorkletProcessor = class {
  port = { reports: [], onmessage: null, postMessage(message) { this.reports.push(message); } };
};
globalThis.registerProcessor = (name, type) => { Player = type; };
await import("../../web/receiver-worklet.js");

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

test("after a hiccup the player drops the oldest audio, keeps its delay bounded and counts the drop", () => {
  const player = new Player();
  // Playing: a first message, of which one quantum is played.
  player.port.onmessage({ data: chunk(2048, 0) });
  render(player);
  const played = player.readFrame;
  assert.ok(played > 0);
  // Then half a second arrives at once, as after a stall of the delivery.
  let sent = 2048;
  for (; sent < 2048 + RATE / 2; sent += 2048) player.port.onmessage({ data: chunk(2048, sent) });
  const buffered = player.buffered;
  assert.ok(buffered <= 0.3 * RATE, `${buffered} frames queued`);
  assert.ok(player.droppedFrames > 0);
  assert.equal(played + player.droppedFrames + buffered, sent);
  const droppedTo = played + player.droppedFrames;
  const [left, right] = render(player);
  // What plays next is the newest audio: the frame right after the dropped ones.
  assert.equal(left[0], droppedTo);
  assert.equal(right[0], -droppedTo);
  for (let i = 0; i < 2 * buffered / QUANTUM; i++) render(player); // play the queue out
  const last = player.port.reports.at(-1);
  assert.equal(last.droppedFrames, player.droppedFrames, "the page is told how much was dropped");
  assert.equal(last.underruns, 1, "then the queue ran dry once");
});

test("a backlog that piles up before the first frame plays is skipped, not counted as a cut", () => {
  const player = new Player();
  // The output starts late: half a second has come before its first request.
  let sent = 0;
  for (; sent < RATE / 2; sent += 2048) player.port.onmessage({ data: chunk(2048, sent) });
  assert.equal(player.droppedFrames, 0);
  assert.equal(player.skippedFrames + player.buffered, sent);
  assert.ok(player.buffered <= 0.3 * RATE, `${player.buffered} frames queued`);
  const [left] = render(player);
  assert.equal(left[0], player.skippedFrames, "it starts with the newest audio");
  for (let i = 0; i < 40 && player.port.reports.length === 0; i++) render(player);
  const last = player.port.reports.at(-1);
  assert.equal(last.skippedFrames, player.skippedFrames, "the page is told");
  assert.equal(last.droppedFrames, 0);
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
 * Returns the queue at every quantum after `settleSeconds`, and what the output looked like.
 */
function simulate({ clock, seconds, jitterMs = 10, block = 128, target, burstSeconds = 0, settleSeconds = 1, seed = 1 }) {
  const player = new Player(target === undefined ? undefined : { processorOptions: { targetLatency: target } });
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
  let worstBend = 0; // the largest second difference of the output
  let peak = 0;
  let outsideAt = 0; // the last time the queue was more than 15 ms off the target
  const targetSeconds = target ?? 0.04;
  const quanta = Math.round((seconds * RATE) / QUANTUM);
  const settle = Math.round((settleSeconds * RATE) / QUANTUM);
  for (let q = 0; q < quanta; q++) {
    const now = (q * QUANTUM) / RATE;
    while (sendAt <= now + 0.05) { // messages sent up to 50 ms ahead: their arrival times
      const delay = 0.01 + ((2 * next() - 1) * jitterMs) / 1000;
      lastArrival = Math.max(lastArrival, sendAt + delay);
      arrivals.push(lastArrival);
      sendAt += block / (RATE * clock);
    }
    while (arrivals.length > 0 && arrivals[0] <= now) { arrivals.shift(); send(); }
    if (q >= settle) queue.push(player.buffered / RATE);
    if (Math.abs(player.buffered / RATE - targetSeconds) > 0.015) outsideAt = now;
    player.process([], [out]);
    if (q >= settle) {
      for (let i = 0; i < QUANTUM; i++) {
        const bend = Math.abs(out[0][i] - 2 * previous[1] + previous[0]);
        if (bend > worstBend) worstBend = bend;
        if (Math.abs(out[0][i]) > peak) peak = Math.abs(out[0][i]);
        previous = [previous[1], out[0][i]];
      }
    } else {
      previous = [out[0][QUANTUM - 2], out[0][QUANTUM - 1]];
    }
  }
  queue.sort((a, b) => a - b);
  const at = (p) => 1000 * queue[Math.min(queue.length - 1, Math.floor(p * queue.length))];
  const report = player.port.reports.at(-1);
  return {
    player, burstFrames, worstBend, peak, playbackRate: report.playbackRate, outsideAt,
    ms: { min: at(0), p1: at(0.01), p50: at(0.5), p99: at(0.99), max: at(1) },
  };
}

const figures = (name, r) =>
  `${name.padEnd(34)} buffered ms: min ${r.ms.min.toFixed(1)}  p1 ${r.ms.p1.toFixed(1)}  p50 ${r.ms.p50.toFixed(1)}  ` +
  `p99 ${r.ms.p99.toFixed(1)}  max ${r.ms.max.toFixed(1)}   rate ${((r.playbackRate - 1) * 100).toFixed(3)} %   ` +
  `underruns ${r.player.underruns}  dropped ${r.player.droppedFrames}  within ±15 ms from ${r.outsideAt.toFixed(2)} s on`;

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
    const r = simulate({ ...c, seconds: 600, seed: 7 });
    console.log(figures(`${c.name}, ±10 ms jitter, 600 s`, r));
    assert.ok(r.ms.min >= 40 - 15 && r.ms.max <= 40 + 15, `${c.name}: buffered latency out of 40 ± 15 ms`);
    assert.equal(r.player.underruns, 0, `${c.name}: underruns`);
    assert.equal(r.player.droppedFrames, 0, `${c.name}: dropped frames`);
    // Settled, the reading rate matches the sender's clock.
    assert.ok(Math.abs(r.playbackRate - c.clock) < 0.0005, `${c.name}: playback rate ${r.playbackRate}`);
    assertCleanTone(r, c.name);
  }
});

test("a burst at the start is played off slightly faster, not dropped, and a set target is held", () => {
  const cases = [
    // 250 ms waiting at the start: played at up to 1 % faster until the target is reached.
    { name: "250 ms burst at the start", clock: 1, burstSeconds: 0.25, target: 0.04, settleSeconds: 25 },
    { name: "target 100 ms, sender 0.2 % fast", clock: 1.002, target: 0.1, settleSeconds: 1 },
    { name: "target 20 ms, sender 0.2 % slow, ±5 ms", clock: 0.998, target: 0.02, jitterMs: 5, settleSeconds: 1 },
  ];
  for (const c of cases) {
    const r = simulate({ ...c, seconds: 120 });
    console.log(figures(`${c.name}, 120 s`, r));
    const target = 1000 * c.target;
    assert.ok(r.ms.min >= target - 15 && r.ms.max <= target + 15,
      `${c.name}: buffered latency ${r.ms.min}..${r.ms.max} ms after ${c.settleSeconds} s, target ${target} ms`);
    assert.equal(r.player.underruns, 0, `${c.name}: underruns`);
    assert.equal(r.player.droppedFrames, 0, `${c.name}: dropped frames`);
    assertCleanTone(r, c.name);
  }
});

test("the player takes a new target from the page and clamps nonsense", () => {
  const player = new Player();
  const table = [
    [0.08, 0.08 * RATE],
    [1e-9, 0.005 * RATE],
    [60, 1 * RATE],
    [Number.NaN, 0.04 * RATE],
  ];
  for (const [seconds, frames] of table) {
    player.port.onmessage({ data: { targetLatency: seconds } });
    assert.equal(player.targetFrames, frames, `target ${seconds} s`);
  }
  player.port.onmessage({ data: "not a chunk" }); // ignored
  assert.equal(player.buffered, 0);
});
