// The audio side of the receiver: plays interleaved stereo chunks posted by the page, holding a
// steady, low latency. Runs on the audio rendering thread.
//
// Network chunks arrive in bursts and the audio device asks for 128 frames at a steady pace, so
// the player keeps a small jitter buffer: it waits until the target latency is queued, then
// plays. The sender's clock and the sound card's never run at exactly the same rate, so left
// alone the queue would creep up (until something must be cut) or down (until it runs dry).
// Instead the player reads the queue a little faster or slower than real time: a control loop
// compares the queue, averaged over about half a second, with the target and sets the reading
// rate within ±1 % (a sixth of a semitone, reached only while a burst is worked off; the drift
// of real clocks needs a few hundred ppm). The frames in between are interpolated with a
// windowed-sinc kernel, so the sound stays clean. A burst at the start is absorbed the same
// way. Only a queue past the ceiling (after a stall of the delivery) is cut back to the target,
// and only when the queue runs dry does the player count an underrun and prime again. The
// samples the page receives stay bit-exact: only this playout adapts.
//
// Messages from the page: a Float32Array (a chunk, interleaved L R) or { targetLatency: seconds }.
// Reports to the page, every REPORT_SECONDS: { bufferedFrames, averageFrames, targetFrames,
// playbackRate, underruns, droppedFrames, skippedFrames }.

const DEFAULT_TARGET_SECONDS = 0.04;
const MIN_TARGET_SECONDS = 0.005;
const MAX_TARGET_SECONDS = 1;
const CEILING_SECONDS = 0.3; // or twice the target, if larger
const REPORT_SECONDS = 0.1;
const AVERAGE_SECONDS = 0.5; // time constant of the queue's running average
// The control loop: the reading rate is 1 + KP * error + KI * integral of the error (error in
// seconds of queue above the target), within ±MAX_DEVIATION. KP sets how fast an offset is worked
// off (a time constant of 1 / KP = 1 s); the integral learns the clocks' steady difference, so
// that the queue settles on the target itself. The integral takes errors of at most
// INTEGRAL_ERROR_CAP, so that a burst being worked off does not wind it up.
const KP = 1;
const KI = 0.25;
const INTEGRAL_ERROR_CAP = 0.005;
const MAX_DEVIATION = 0.01;

// The interpolation kernel: TAPS frames around the read position, PHASES fractional positions
// between two frames (linearly blended). Kaiser-windowed sinc; at a fraction of 0 it is the
// unit impulse, so unadapted playout returns the frames themselves.
const TAPS = 16;
const HALF = TAPS / 2;
const PHASES = 256;
const KERNEL = makeKernel();

function makeKernel() {
  const beta = 7;
  const bessel = (x) => {
    let sum = 1;
    let term = 1;
    for (let k = 1; k < 30; k++) {
      term *= (x / (2 * k)) ** 2;
      sum += term;
    }
    return sum;
  };
  const kernel = new Float32Array((PHASES + 1) * TAPS);
  for (let p = 0; p <= PHASES; p++) {
    const fraction = p / PHASES;
    let sum = 0;
    for (let k = 0; k < TAPS; k++) {
      const x = k - (HALF - 1) - fraction; // distance from the read position, in frames
      const sinc = x === 0 ? 1 : Math.sin(Math.PI * x) / (Math.PI * x);
      const w = Math.abs(x) >= HALF ? 0 : bessel(beta * Math.sqrt(1 - (x / HALF) ** 2)) / bessel(beta);
      kernel[p * TAPS + k] = sinc * w;
      sum += sinc * w;
    }
    for (let k = 0; k < TAPS; k++) kernel[p * TAPS + k] /= sum; // unity gain at every fraction
  }
  return kernel;
}

const power2Above = (n) => 2 ** Math.ceil(Math.log2(n));

class PeloraPlayer extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const target = options?.processorOptions?.targetLatency ?? DEFAULT_TARGET_SECONDS;
    this.setTarget(target);
    // Room for the largest queue allowed (with the largest target) plus one whole message.
    this.capacity = power2Above(2 * MAX_TARGET_SECONDS * sampleRate + 2048 + TAPS);
    this.ring = new Float32Array(2 * this.capacity);
    this.written = 0; // frames ever written
    this.readFrame = 0; // frame at (or just before) the read position
    this.fraction = 0; // the read position's part between readFrame and the next frame
    this.priming = true;
    this.average = 0; // running average of the queue while playing, in frames
    this.integral = 0; // of the error, in seconds * seconds
    this.playbackRate = 1;
    this.coefficients = new Float32Array(TAPS);
    this.underruns = 0;
    this.droppedFrames = 0;
    this.skippedFrames = 0;
    this.played = false; // whether a frame has been played yet
    this.sinceReport = 0;
    this.queued = 0;
    this.port.onmessage = (event) => this.receive(event.data);
  }

  /** Frames queued ahead of the read position. */
  get buffered() {
    return this.written - this.readFrame - this.fraction;
  }

  receive(data) {
    if (data instanceof Float32Array) this.enqueue(data);
    else if (typeof data?.targetLatency === "number") this.setTarget(data.targetLatency);
  }

  setTarget(seconds) {
    const clamped = Math.min(MAX_TARGET_SECONDS, Math.max(MIN_TARGET_SECONDS, seconds));
    this.targetFrames = Math.round((Number.isFinite(clamped) ? clamped : DEFAULT_TARGET_SECONDS) * sampleRate);
    this.ceilingFrames = Math.max(CEILING_SECONDS * sampleRate, 2 * this.targetFrames);
  }

  enqueue(samples) {
    const frames = samples.length >> 1;
    const mask = this.capacity - 1;
    for (let i = 0; i < frames; i++) {
      const at = ((this.written + i) & mask) * 2;
      this.ring[at] = samples[2 * i];
      this.ring[at + 1] = samples[2 * i + 1];
    }
    this.written += frames;
    // After a stall of the delivery the queue is already broken: keep the newest audio, at the
    // target, rather than play seconds behind. Before the first frame is played (the output
    // starting late) nothing is cut from what anyone hears: that backlog is only skipped.
    if (this.buffered > this.ceilingFrames) {
      const drop = Math.floor(this.buffered - this.targetFrames);
      this.readFrame += drop;
      this.fraction = 0; // resume on a frame of its own
      if (this.played) this.droppedFrames += drop;
      else this.skippedFrames += drop;
      this.average = this.buffered;
    }
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    const wanted = left.length;
    this.queued = this.buffered; // what the device's request found: the figure reported
    if (this.priming && this.buffered >= this.targetFrames + HALF) {
      this.priming = false;
      this.average = this.buffered;
    }
    let written = 0;
    if (!this.priming) {
      this.adjustRate(wanted);
      written = this.render(left, right, wanted);
      this.played ||= written > 0;
      if (written < wanted) {
        this.underruns++;
        this.priming = true;
        this.integral = 0;
        this.playbackRate = 1;
      }
    }
    left.fill(0, written);
    right?.fill(0, written);
    this.report(wanted);
    return true;
  }

  adjustRate(frames) {
    const alpha = frames / (AVERAGE_SECONDS * sampleRate);
    this.average += alpha * (this.buffered - this.average);
    const error = (this.average - this.targetFrames) / sampleRate;
    const proportional = KP * error;
    // Integrate only while the output is not held at its limit (no wind-up past it).
    const capped = Math.max(-INTEGRAL_ERROR_CAP, Math.min(INTEGRAL_ERROR_CAP, error));
    const next = this.integral + capped * (frames / sampleRate);
    if (Math.abs(proportional + KI * next) < MAX_DEVIATION) this.integral = next;
    const deviation = proportional + KI * this.integral;
    this.playbackRate = 1 + Math.max(-MAX_DEVIATION, Math.min(MAX_DEVIATION, deviation));
  }

  /** Fills up to `wanted` frames at the current rate; returns how many it could. */
  render(left, right, wanted) {
    const mask = this.capacity - 1;
    const ring = this.ring;
    const c = this.coefficients;
    const step = this.playbackRate;
    let frame = this.readFrame;
    let fraction = this.fraction;
    let n = 0;
    for (; n < wanted; n++) {
      if (frame + HALF >= this.written) break; // the kernel needs HALF frames ahead
      const position = fraction * PHASES;
      const phase = Math.floor(position);
      const blend = position - phase;
      const a = phase * TAPS;
      const b = a + TAPS;
      let l = 0;
      let r = 0;
      for (let k = 0; k < TAPS; k++) {
        c[k] = KERNEL[a + k] + blend * (KERNEL[b + k] - KERNEL[a + k]);
        const at = ((frame - (HALF - 1) + k) & mask) * 2;
        l += c[k] * ring[at];
        r += c[k] * ring[at + 1];
      }
      left[n] = l;
      if (right) right[n] = r;
      fraction += step;
      const whole = Math.floor(fraction);
      frame += whole;
      fraction -= whole;
    }
    this.readFrame = frame;
    this.fraction = fraction;
    return n;
  }

  report(frames) {
    this.sinceReport += frames;
    if (this.sinceReport < REPORT_SECONDS * sampleRate) return;
    this.sinceReport -= REPORT_SECONDS * sampleRate; // every 100 ms of output on average
    this.port.postMessage({
      bufferedFrames: this.queued,
      averageFrames: this.priming ? this.buffered : this.average,
      targetFrames: this.targetFrames,
      playbackRate: this.playbackRate,
      underruns: this.underruns,
      droppedFrames: this.droppedFrames,
      skippedFrames: this.skippedFrames,
    });
  }
}

registerProcessor("pelora-player", PeloraPlayer);
