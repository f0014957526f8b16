// The receiver module's parsing, on the byte examples that web developers are given.
import { test } from "node:test";
import assert from "node:assert/strict";
import { decodeAudioMessage, parseSessionCode, streamUrl } from "../pelora-stream.js";

const bytes = (...values) => new Uint8Array(values).buffer;
const bits = (samples) => Array.from(new Uint32Array(samples.buffer, samples.byteOffset, samples.length));

test("a keep-alive carries the rate alone", () => {
  for (const [payload, rate] of [
    [bytes(0x80, 0xbb, 0x00, 0x00), 48000],
    [bytes(0x44, 0xac, 0x00, 0x00), 44100],
    [bytes(0, 0, 0, 0), 0],
  ]) {
    const message = decodeAudioMessage(payload);
    assert.deepEqual([message.sampleRate, message.frameCount, message.samples.length], [rate, 0, 0]);
  }
});

test("one frame of 1.0 and -1.0 at 48000 Hz", () => {
  const message = decodeAudioMessage(bytes(0x80, 0xbb, 0, 0, 0, 0, 0x80, 0x3f, 0, 0, 0x80, 0xbf));
  assert.equal(message.sampleRate, 48000);
  assert.equal(message.frameCount, 1);
  assert.deepEqual(Array.from(message.samples), [1, -1]);
});

test("frames keep their order and their exact bit patterns (NaN, subnormal, -0)", () => {
  const patterns = [0x7fc00001, 0x00000001, 0x80000000, 0x3f800000, 0xff800000, 0x12345678];
  const payload = new DataView(new ArrayBuffer(4 + 4 * patterns.length));
  payload.setUint32(0, 96000, true);
  patterns.forEach((p, i) => payload.setUint32(4 + 4 * i, p, true));
  const message = decodeAudioMessage(payload.buffer);
  assert.equal(message.frameCount, 3);
  assert.deepEqual(bits(message.samples), patterns);
});

test("the largest message: 2048 frames in 16388 bytes", () => {
  const message = decodeAudioMessage(new ArrayBuffer(16388));
  assert.equal(message.frameCount, 2048);
});

test("a payload that is not 4 + 8n bytes is refused", () => {
  for (const length of [0, 3, 5, 8, 11, 13]) {
    assert.equal(decodeAudioMessage(new ArrayBuffer(length)), null, `length ${length}`);
  }
});

test("session codes as people type them", () => {
  const cases = [
    ["1234 5678", "12345678"],
    ["12345678", "12345678"],
    ["  1000 0000 ", "10000000"],
    ["9999\t9999", "99999999"],
    ["1234 567", null],
    ["123456789", null],
    ["0123 4567", null],
    ["1234-5678", null],
    ["", null],
    ["abcd efgh", null],
  ];
  for (const [typed, code] of cases) assert.equal(parseSessionCode(typed), code, JSON.stringify(typed));
  assert.equal(streamUrl("10000000"), "ws://127.0.0.1:39741/10000000");
});
