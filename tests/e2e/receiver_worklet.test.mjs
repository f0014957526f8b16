// The receiver page's player (web/receiver-worklet.js) outside a browser: the AudioWorklet
// globals it uses are stood in for, and its process() is called as the audio device would.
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
  // Half a second arrives at once, as after a stall of the delivery.
  let sent = 0;
  for (; sent < RATE / 2; sent += 2048) player.port.onmessage({ data: chunk(2048, sent) });
  const buffered = player.buffered;
  assert.ok(buffered <= 0.3 * RATE, `${buffered} frames queued`);
  assert.ok(player.droppedFrames > 0);
  assert.equal(player.droppedFrames + buffered, sent);
  const [left, right] = render(player);
  // What plays next is the newest audio: the frame right after the dropped ones.
  assert.equal(left[0], player.droppedFrames);
  assert.equal(right[0], -player.droppedFrames);
  for (let i = 0; i < 2 * buffered / QUANTUM; i++) render(player); // play the queue out
  const last = player.port.reports.at(-1);
  assert.equal(last.droppedFrames, player.droppedFrames, "the page is told how much was dropped");
  assert.equal(last.underruns, 1, "then the queue ran dry once");
});
