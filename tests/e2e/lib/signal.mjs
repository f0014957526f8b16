// The known signal: a counter pattern whose every frame names its own position, so a receiver
// can check bit for bit that it got consecutive frames of the file, in order.
//
// Frame k: left = k / 2^22, right = 1 - k / 2^22. Both are exact binary32 values for
// k < 2^22 (87 s at 48 kHz), and the two channels never swap unnoticed.

import { writeFileSync } from "node:fs";

export const COUNTER_SCALE = 2 ** 22;

/** Writes a 48 kHz stereo float32 WAV of `frames` counter frames to `path`. */
export function writeCounterWav(path, frames, sampleRate = 48000) {
  if (frames > COUNTER_SCALE) throw new Error(`at most ${COUNTER_SCALE} counter frames`);
  const wav = wavHeader(frames, sampleRate);
  for (let k = 0; k < frames; k++) {
    wav.writeFloatLE(k / COUNTER_SCALE, 44 + 8 * k);
    wav.writeFloatLE(1 - k / COUNTER_SCALE, 48 + 8 * k);
  }
  writeFileSync(path, wav);
}

/** A stereo float32 WAV file of `frames` frames, its header filled in and its data zero. */
function wavHeader(frames, sampleRate) {
  const dataBytes = frames * 8;
  const wav = Buffer.alloc(44 + dataBytes);
  wav.write("RIFF", 0, "latin1");
  wav.writeUInt32LE(36 + dataBytes, 4);
  wav.write("WAVEfmt ", 8, "latin1");
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(3, 20); // IEEE float
  wav.writeUInt16LE(2, 22);
  wav.writeUInt32LE(sampleRate, 24);
  wav.writeUInt32LE(sampleRate * 8, 28);
  wav.writeUInt16LE(8, 32);
  wav.writeUInt16LE(32, 34);
  wav.write("data", 36, "latin1");
  wav.writeUInt32LE(dataBytes, 40);
  return wav;
}

/**
 * Writes a 48 kHz stereo float32 WAV of `frames` frames: on each channel a sine of
 * `tones[channel]` = { hz, amplitude }.
 */
export function writeToneWav(path, frames, tones, sampleRate = 48000) {
  const wav = wavHeader(frames, sampleRate);
  for (let k = 0; k < frames; k++) {
    tones.forEach(({ hz, amplitude }, channel) =>
      wav.writeFloatLE(amplitude * Math.sin((2 * Math.PI * hz * k) / sampleRate), 44 + 8 * k + 4 * channel));
  }
  writeFileSync(path, wav);
}

/**
 * Source of a function, run inside the page: it subscribes to every stream of the receiver page
 * and checks each frame against the counter pattern (a file of `fileFrames` frames that the host
 * may loop). Results land in window.counterCheck; with `keepTimes`, each message's receipt time
 * (receivedAt: ms on the page's clock, performance.now()) and last frame index are kept too.
 * Every frame that is not the expected one is a mismatch; of those, `corrupted` counts the frames
 * that are no frame of the file at all, and `skipped` the frames passed over where the stream
 * went on with a later frame of the file (frames the sender dropped).
 */
export function installCounterCheck({ fileFrames, scale, keepTimes }) {
  const check = {
    messages: 0, keepAlives: 0, frames: 0, rates: [], firstIndex: null, lastIndex: null,
    mismatches: 0, firstMismatch: null, corrupted: 0, skipped: 0, times: [], lastIndices: [], ended: null,
  };
  window.counterCheck = check;
  const expected = new Float32Array(2);
  const expectedBits = new Uint32Array(expected.buffer);
  window.peloraReceiver.addEventListener("stream", ({ detail: stream }) => {
    stream.addEventListener("end", (event) => { check.ended = event.detail; });
    stream.addEventListener("audio", ({ detail: message }) => {
      check.messages++;
      if (!check.rates.includes(message.sampleRate)) check.rates.push(message.sampleRate);
      if (message.frameCount === 0) { check.keepAlives++; return; }
      const bits = new Uint32Array(message.samples.buffer, message.samples.byteOffset, message.samples.length);
      for (let i = 0; i < message.frameCount; i++) {
        let k;
        if (check.lastIndex === null) {
          k = Math.round(message.samples[0] * scale); // the first frame received sets the start
          check.firstIndex = k;
        } else {
          k = (check.lastIndex + 1) % fileFrames;
        }
        expected[0] = k / scale;
        expected[1] = 1 - k / scale;
        if (bits[2 * i] !== expectedBits[0] || bits[2 * i + 1] !== expectedBits[1]) {
          check.mismatches++;
          if (check.firstMismatch === null) {
            check.firstMismatch = {
              frame: check.frames, expectedIndex: k,
              expected: [expectedBits[0].toString(16), expectedBits[1].toString(16)],
              got: [bits[2 * i].toString(16), bits[2 * i + 1].toString(16)],
            };
          }
          k = Math.round(message.samples[2 * i] * scale); // resynchronise, to count the rest
          expected[0] = k / scale;
          expected[1] = 1 - k / scale;
          if (bits[2 * i] === expectedBits[0] && bits[2 * i + 1] === expectedBits[1]) {
            check.skipped += (k - ((check.lastIndex + 1) % fileFrames) + fileFrames) % fileFrames;
          } else {
            check.corrupted++;
          }
        }
        check.lastIndex = k;
        check.frames++;
      }
      if (keepTimes) {
        check.times.push(message.receivedAt);
        check.lastIndices.push(check.lastIndex);
      }
    });
  });
}
