// The audio side of the receiver page: plays interleaved stereo chunks posted by the page.
//
// Network chunks arrive in bursts, the audio device asks for 128 frames at a steady pace, so the
// player keeps a small jitter buffer: it waits until PRIME_SECONDS of audio are queued, plays,
// and when the queue runs dry it counts an underrun, plays silence and primes again. A queue that
// grows past MAX_SECONDS (the sender's clock running ahead of the sound card's) is cut back to
// the priming depth, so the delay stays bounded. Runs on the audio rendering thread.

const PRIME_SECONDS = 0.03;
const MAX_SECONDS = 0.3;
const REPORT_SECONDS = 0.1;

class PeloraPlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.chunks = []; // Float32Array, interleaved L R
    this.offset = 0; // samples of chunks[0] already played
    this.buffered = 0; // frames queued
    this.priming = true;
    this.underruns = 0;
    this.droppedFrames = 0;
    this.sinceReport = 0;
    this.port.onmessage = (event) => this.enqueue(event.data);
  }

  enqueue(samples) {
    this.chunks.push(samples);
    this.buffered += samples.length / 2;
    const max = MAX_SECONDS * sampleRate;
    if (this.buffered > max) this.discard(this.buffered - PRIME_SECONDS * sampleRate);
  }

  discard(frames) {
    while (frames > 0 && this.chunks.length > 0) {
      const left = (this.chunks[0].length - this.offset) / 2;
      const take = Math.min(left, frames);
      this.advance(take);
      this.droppedFrames += take;
      frames -= take;
    }
  }

  advance(frames) {
    this.offset += frames * 2;
    this.buffered -= frames;
    if (this.offset >= this.chunks[0].length) {
      this.chunks.shift();
      this.offset = 0;
    }
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    const wanted = left.length;
    if (this.priming && this.buffered >= PRIME_SECONDS * sampleRate) this.priming = false;
    let written = 0;
    if (!this.priming) {
      while (written < wanted && this.chunks.length > 0) {
        const chunk = this.chunks[0];
        const take = Math.min(wanted - written, (chunk.length - this.offset) / 2);
        for (let i = 0; i < take; i++) {
          left[written + i] = chunk[this.offset + 2 * i];
          right[written + i] = chunk[this.offset + 2 * i + 1];
        }
        written += take;
        this.advance(take);
      }
      if (written < wanted) {
        this.underruns++;
        this.priming = true;
      }
    }
    left.fill(0, written);
    right.fill(0, written);
    this.report(wanted);
    return true;
  }

  report(frames) {
    this.sinceReport += frames;
    if (this.sinceReport < REPORT_SECONDS * sampleRate) return;
    this.sinceReport = 0;
    this.port.postMessage({
      bufferedFrames: this.buffered,
      underruns: this.underruns,
      droppedFrames: this.droppedFrames,
    });
  }
}

registerProcessor("pelora-player", PeloraPlayer);
