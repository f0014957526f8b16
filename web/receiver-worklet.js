// The audio side of the receiver: plays interleaved stereo chunks posted by the page, holding a
// steady, low latency. Runs on the audio rendering thread.
//
// Network chunks arrive in bursts and the audio device asks for 128 frames at a steady pace, so
// the player keeps a small jitter buffer: it waits until the target latency is queued, then
// plays. Three things move the queue away from its target, and each has its own remedy:
//   - The sender's clock and the sound card's never run at exactly the same rate, so left alone
//     the queue would creep up or down. The player reads the queue at the sender's rate
//     instead, measured from the arrivals (real clocks differ by a few hundred ppm), and adds at
//     most ±0.05 % to bring the queue's average (over about half a second) to the target. The
//     frames in between are interpolated with a windowed-sinc kernel, so the sound stays clean.
//   - A stall of the delivery (the sender's machine or this one busy) first empties the queue,
//     then brings the whole backlog at once. Playing the backlog off by a rate change would take
//     seconds of raised pitch, so the player drops the excess instead, at once: once the queue
//     has stayed more than CUT_EXCESS_SECONDS above the target for CUT_WINDOW_SECONDS, the read
//     position jumps ahead, crossfaded over CROSSFADE frames (a few ms: no click), so that the
//     queue's level lands on the target. Once, SETTLE_SECONDS after playing starts, a smaller
//     excess is cut the same way: the queue primed at a high point of the jitter.
//   - When the queue is about to run dry, the output fades out over FADE frames instead of
//     stopping dead, and fades in again once the player has primed (from the newest audio, a
//     backlog beyond the target dropped). An underrun is counted.
// The samples the page receives stay bit-exact: only this playout adapts.
//
// The target is either fixed or "auto": then it follows the delivery's jitter. Each chunk's
// lateness is measured on the output's own clock (frames rendered), against the earliest
// arrivals of the last second or so; the target is a high quantile of the recent lateness
// plus a margin, within AUTO_MIN_SECONDS .. AUTO_MAX_SECONDS. A chunk later than the target
// covers raises it at once; it falls back by AUTO_FALL (a rate the reading can follow without
// a pitch change anyone hears) while the jitter stays low.
//
// Messages from the page: a Float32Array (a chunk, interleaved L R) or { targetLatency: seconds
// or "auto" }. Reports to the page, every REPORT_SECONDS: { bufferedFrames, averageFrames,
// targetFrames, jitterFrames, playbackRate, underruns, cuts, droppedFrames, skippedFrames }.
//
// The processor registers itself only inside an audio worklet. Imported anywhere else (the
// player's module takes the constants below from here), the module only declares: it imports
// nothing, because bundlers ship it to the worklet as the file it is.

/** The name the processor registers under, for `new AudioWorkletNode()`. */
export const PLAYER_PROCESSOR_NAME = "pelora-player";
/** The target buffer, in seconds, where none is given or the one given is not a number. */
export const DEFAULT_TARGET_LATENCY = 0.04;
/** The adaptive target's start, in seconds, until the jitter is measured. */
export const AUTO_START_LATENCY = 0.04;
const MIN_TARGET_SECONDS = 0.005;
const MAX_TARGET_SECONDS = 1;
const REPORT_SECONDS = 0.1;
const AVERAGE_SECONDS = 0.5; // time constant of the queue's running average

// The reading rate is 1 + drift + KP * error (error in seconds of queue above the target, the
// proportional part within ±MAX_PROPORTIONAL: it only follows the queue's slow swings, and
// anything larger is a stall's, and cut). The drift is the clocks' difference, measured from
// the arrivals themselves: the earliest arrival of each DRIFT_BUCKET_SECONDS, on the output's
// clock, against the frames that had come by then, fitted by a straight line over the last
// DRIFT_WINDOW_SECONDS (buckets more than DRIFT_OUTLIER_SECONDS off the first fit left out). It
// does not depend on the queue, so neither a stall nor a cut nor an underrun disturbs it.
// Where the arrivals stay off the line for DRIFT_STEP_BUCKETS in a row, on one side, the
// stream's offset itself has moved (the sender lost frames, or the browser's output lost time):
// the clocks' rates did not change, so the earlier buckets are moved by the step and the line
// keeps its whole window. Refitted on the few seconds after the step alone, it would be tilted
// by a second step within them (a loaded browser's output may lose a few ms twice in a second):
// a pitch change of tenths of a percent.
const KP = 0.2;
const MAX_PROPORTIONAL = 0.0005;
const MAX_DRIFT = 0.005;
const DRIFT_BUCKET_SECONDS = 0.25;
const DRIFT_WINDOW_SECONDS = 20;
const DRIFT_MIN_SPAN_SECONDS = 1;
const DRIFT_OUTLIER_SECONDS = 0.003;
const DRIFT_STEP_BUCKETS = 4;

// Cutting a backlog: when the queue's low point over CUT_WINDOW_SECONDS of playing is more than
// CUT_EXCESS_SECONDS above the target, the queue's level is dropped down to the target, which is
// where the rate control holds its average. The audio device renders several quanta back to back
// while no message comes in, so the queue swings by as much: a window's low point sits below its
// mean by about half a callback. The low point is what a cut goes by (a mean would count a
// backlog that came late in the window, or the output's own hiccup, as the whole window's), plus
// that dip, as measured over the windows without a cut (within CUT_EXCESS_SECONDS): cut by its
// low point alone, the queue would stay half a callback above the target.
const CUT_WINDOW_SECONDS = 0.05;
const CUT_EXCESS_SECONDS = 0.008;
const DIP_WEIGHT = 0.05; // of each window in the measured dip: about a second of them
const SETTLE_SECONDS = 0.5;
const SETTLE_EXCESS_SECONDS = 0.003;
const CROSSFADE = 128; // frames, raised-cosine, for a cut
const CUT_SEARCH = 120; // frames either side of the excess where a cut may land
const FADE = 128; // frames, raised-cosine, out at an underrun and in after it

// The adaptive target.
const AUTO_MIN_SECONDS = 0.01;
const AUTO_MAX_SECONDS = 0.1;
const AUTO_MARGIN_SECONDS = 0.004; // a quantum and the kernel's half-width, with room to spare
const AUTO_QUANTILE = 0.99;
const AUTO_MEMORY_SECONDS = 30; // of audio: the lateness histogram forgets at this time constant
const AUTO_FALL = 0.0003; // seconds of target per second
const FALL_LAG_SECONDS = 0.002; // the most the queue's average may lag behind a falling target
const BASELINE_BUCKETS = 4; // lateness is taken against the earliest arrival of the last second
const LATENESS_BIN_SECONDS = 0.0005;
const MEAN_LATENESS_SECONDS = 2;
const STARTUP_SECONDS = 0.5;

// The interpolation kernel: TAPS frames around the read position, PHASES fractional positions
// between two frames (linearly blended). Kaiser-windowed sinc; at a fraction of 0 it is the
// unit impulse, so unadapted playout returns the frames themselves.
const TAPS = 16;
const HALF = TAPS / 2;
const PHASES = 256;
let KERNEL = null; // made by the first processor: a module imported by a page never needs it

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
// A raised-cosine ramp from 0 (at 0) to 1 (at 1).
const ramp = (x) => 0.5 - 0.5 * Math.cos(Math.PI * x);

// Outside an audio worklet there is no AudioWorkletProcessor: the class is declared, never made.
class PlayerProcessor extends (globalThis.AudioWorkletProcessor ?? Object) {
  constructor(options) {
    super();
    KERNEL ??= makeKernel();
    // Room for the largest queue allowed (with the largest target), a whole backlog of a stall
    // of a second or so, and one whole message.
    this.capacity = power2Above(4 * MAX_TARGET_SECONDS * sampleRate + 2048 + TAPS);
    this.ring = new Float32Array(2 * this.capacity);
    this.written = 0; // frames ever written
    this.readFrame = 0; // frame at (or just before) the read position
    this.fraction = 0; // the read position's part between readFrame and the next frame
    this.priming = true;
    this.average = 0; // running average of the queue while playing, in frames
    this.drift = 0; // the sender's frames per output frame, minus 1, as measured
    this.playbackRate = 1;
    this.coefficients = new Float32Array(TAPS);
    this.gain = 0; // the fade's position, 0 (silent) .. 1 (full)
    this.crossfadeLeft = 0; // frames of a cut's crossfade still to play
    this.oldFrame = 0; // the read position before the cut, played out under the crossfade
    this.oldFraction = 0;
    this.low = Infinity; // the queue's low point in the current cut window
    this.lowSince = 0; // frames played in that window
    this.windowSum = 0; // the queue times the frames played, over that window
    this.dip = 0; // how far a window's low point sits below its mean, on average, in frames
    this.underruns = 0;
    this.cuts = 0;
    this.droppedFrames = 0;
    this.skippedFrames = 0;
    this.played = false; // whether a frame has been played yet
    this.sinceReport = 0;
    this.queued = 0;
    this.clock = 0; // frames rendered so far, whether playing or not: the output's clock
    // The adaptive target's measurements.
    this.bins = new Float64Array(Math.ceil(AUTO_MAX_SECONDS / LATENESS_BIN_SECONDS) + 1);
    // The earliest arrival of each bucket: its time on the output's clock and its offset (the
    // clock minus the frames that had come), the newest at bucketCount - 1.
    this.bucketLimit = Math.ceil(DRIFT_WINDOW_SECONDS / DRIFT_BUCKET_SECONDS);
    this.bucketTimes = new Float64Array(this.bucketLimit);
    this.bucketOffsets = new Float64Array(this.bucketLimit);
    this.bucketKept = new Uint8Array(this.bucketLimit);
    this.bucketCount = 0;
    this.bucketStart = 0;
    this.bucketTime = 0;
    this.bucketOffset = Infinity;
    this.slope = 0; // of the offset over the clock: 1 - the sender's frames per output frame
    this.fitted = false; // whether the line below is fitted: through (fitFrom, fitAt), at slope
    this.fitFrom = 0;
    this.fitAt = 0;
    this.offLine = 0; // buckets in a row off the line, on the side offSide
    this.offSide = 0;
    this.offResiduals = new Float64Array(DRIFT_STEP_BUCKETS); // theirs, in frames, oldest first
    this.jitterFrames = 0;
    this.firstArrival = null; // on the output's clock
    this.pastCover = false; // inside a stall (or its backlog) longer than the largest target
    this.lateness = 0; // of the latest chunk, in frames
    this.meanLateness = 0;
    this.auto = false;
    this.setTarget(options?.processorOptions?.targetLatency ?? DEFAULT_TARGET_LATENCY);
    this.port.onmessage = (event) => this.receive(event.data);
  }

  /** Frames queued ahead of the read position. */
  get buffered() {
    return this.written - this.readFrame - this.fraction;
  }

  receive(data) {
    if (data instanceof Float32Array) this.enqueue(data);
    else if (typeof data?.targetLatency === "number" || data?.targetLatency === "auto") this.setTarget(data.targetLatency);
  }

  setTarget(seconds) {
    if (seconds === "auto") {
      if (!this.auto) this.targetFrames = Math.round(AUTO_START_LATENCY * sampleRate);
      this.auto = true;
      return;
    }
    this.auto = false;
    const clamped = Math.min(MAX_TARGET_SECONDS, Math.max(MIN_TARGET_SECONDS, seconds));
    this.targetFrames = Math.round((Number.isFinite(clamped) ? clamped : DEFAULT_TARGET_LATENCY) * sampleRate);
  }

  enqueue(samples) {
    const frames = samples.length >> 1;
    const mask = this.capacity - 1;
    // A backlog the ring cannot hold (a stall of seconds) is dropped down to the target at once:
    // the frames under the read position are about to be overwritten.
    if (this.buffered + frames > this.capacity - 2 * TAPS - CROSSFADE) {
      const drop = Math.floor(this.buffered + frames - this.targetFrames);
      this.readFrame += drop;
      this.crossfadeLeft = 0;
      this.gain = 0; // what plays next fades in
      this.count(drop);
    }
    for (let i = 0; i < frames; i++) {
      const at = ((this.written + i) & mask) * 2;
      this.ring[at] = samples[2 * i];
      this.ring[at + 1] = samples[2 * i + 1];
    }
    this.written += frames;
    this.measureLateness(frames);
  }

  /** Counts `frames` dropped: cut from what was heard, or skipped before anything played. */
  count(frames) {
    if (this.played) {
      this.droppedFrames += frames;
      this.cuts++;
    } else {
      this.skippedFrames += frames;
    }
  }

  /**
   * The lateness of the chunk just queued: how much later, on the output's clock, its last frame
   * came than the earliest arrivals of the last second would have it (the clocks' difference
   * taken out). Feeds the adaptive target; the earliest arrivals feed the drift.
   */
  measureLateness(frames) {
    this.firstArrival ??= this.clock;
    // The stream's first messages may bring a backlog at once: as early as they seem, they are
    // no measure of the delivery's pace.
    if (this.clock - this.firstArrival < STARTUP_SECONDS * sampleRate) return;
    const offset = this.clock - this.written; // larger when later
    if (this.clock - this.bucketStart >= DRIFT_BUCKET_SECONDS * sampleRate) this.closeBucket();
    if (offset < this.bucketOffset) {
      this.bucketOffset = offset;
      this.bucketTime = this.clock;
    }
    let reference = this.bucketOffset;
    for (let i = Math.max(0, this.bucketCount - BASELINE_BUCKETS); i < this.bucketCount; i++) {
      reference = Math.min(reference, this.bucketOffsets[i] + this.slope * (this.clock - this.bucketTimes[i]));
    }
    const lateness = Math.max(0, offset - reference);
    // A stall's backlog is no measure of where the queue sits in the ordinary jitter.
    if (lateness <= 3 * this.meanLateness + CUT_EXCESS_SECONDS * sampleRate) {
      this.meanLateness += (1 - Math.exp(-frames / (MEAN_LATENESS_SECONDS * sampleRate))) * (lateness - this.meanLateness);
    }
    // Each message counts once, whatever its length (a backlog comes in long ones). A lateness
    // past what the largest target could cover is a stall no buffer is worth holding for (or
    // the sender having lost frames): it is cut when it comes, and left out of the measure.
    const keep = Math.exp(-frames / (AUTO_MEMORY_SECONDS * sampleRate));
    let total = 0;
    for (let i = 0; i < this.bins.length; i++) total += (this.bins[i] *= keep);
    // So is the rest of that stall's backlog, which comes less and less late.
    if (lateness >= (AUTO_MAX_SECONDS - AUTO_MARGIN_SECONDS) * sampleRate) this.pastCover = true;
    else if (lateness <= this.jitterFrames) this.pastCover = false;
    const coverable = !this.pastCover;
    this.lateness = coverable ? lateness : this.meanLateness;
    if (coverable) {
      this.bins[Math.floor(lateness / (LATENESS_BIN_SECONDS * sampleRate))] += 1;
      total += 1;
    }
    let above = 0;
    let q = this.bins.length - 1;
    for (; q > 0; q--) {
      above += this.bins[q];
      if (above >= (1 - AUTO_QUANTILE) * total) break;
    }
    if (total > 0) this.jitterFrames = (q + 1) * LATENESS_BIN_SECONDS * sampleRate;
    if (this.auto && total > 0) {
      const margin = AUTO_MARGIN_SECONDS * sampleRate;
      const wanted = Math.max(this.jitterFrames, coverable ? lateness : 0) + margin;
      const limited = Math.min(AUTO_MAX_SECONDS * sampleRate, Math.max(AUTO_MIN_SECONDS * sampleRate, wanted));
      if (limited > this.targetFrames) this.targetFrames = Math.round(limited); // rises at once
    }
  }

  /**
   * Keeps the bucket's earliest arrival, starts the next bucket and fits the drift again. Where
   * the arrivals stay off the line for DRIFT_STEP_BUCKETS in a row, on the same side, the
   * stream's offset itself has moved: the buckets before are moved by as much, and the line
   * with them, keeping its slope. A run that ends sooner leaves the line as it was.
   */
  closeBucket() {
    if (Number.isFinite(this.bucketOffset) && this.fitted) {
      const residual = this.bucketOffset - (this.fitAt + this.slope * (this.bucketTime - this.fitFrom));
      const side = Math.abs(residual) <= DRIFT_OUTLIER_SECONDS * sampleRate ? 0 : Math.sign(residual);
      this.offLine = side !== 0 && side === this.offSide ? this.offLine + 1 : side !== 0 ? 1 : 0;
      this.offSide = side;
      if (this.offLine > 0) this.offResiduals[this.offLine - 1] = residual;
      if (this.offLine >= DRIFT_STEP_BUCKETS) {
        const step = this.stepOfRun();
        const before = this.bucketCount - (this.offLine - 1); // the earlier of this run are in already
        for (let i = 0; i < before; i++) this.bucketOffsets[i] += step;
        this.fitAt += step;
        this.offLine = 0;
        this.offSide = 0;
      }
    }
    if (Number.isFinite(this.bucketOffset)) {
      if (this.bucketCount === this.bucketLimit) {
        this.bucketTimes.copyWithin(0, 1);
        this.bucketOffsets.copyWithin(0, 1);
        this.bucketCount--;
      }
      this.bucketTimes[this.bucketCount] = this.bucketTime;
      this.bucketOffsets[this.bucketCount] = this.bucketOffset;
      this.bucketCount++;
    }
    this.bucketStart = this.clock;
    this.bucketOffset = Infinity;
    if (this.offLine > 0) return; // off the line: wait to see whether it is a step
    const n = this.bucketCount;
    if (n < 4 || this.bucketTimes[n - 1] - this.bucketTimes[0] < DRIFT_MIN_SPAN_SECONDS * sampleRate) return;
    this.bucketKept.fill(1);
    let fit = this.fitLine();
    if (fit === null) return;
    // A bucket whose earliest arrival was still late (inside a stall) would bend the line.
    for (let i = 0; i < n; i++) {
      const residual = this.bucketOffsets[i] - (fit.at + fit.slope * (this.bucketTimes[i] - fit.from));
      this.bucketKept[i] = Math.abs(residual) <= DRIFT_OUTLIER_SECONDS * sampleRate ? 1 : 0;
    }
    fit = this.fitLine() ?? fit;
    this.slope = fit.slope;
    this.fitAt = fit.at;
    this.fitFrom = fit.from;
    this.fitted = true;
    this.drift = Math.max(-MAX_DRIFT, Math.min(MAX_DRIFT, -fit.slope));
  }

  /**
   * The median residual of a run of DRIFT_STEP_BUCKETS off the line: how far the offset moved.
   * The run's first bucket may hold arrivals from before the step, and one bucket's earliest
   * arrival may be early by a late rendering of the output: the median takes neither.
   */
  stepOfRun() {
    const r = this.offResiduals;
    // Sorted in place (a handful of numbers, no allocation on the audio thread).
    for (let i = 1; i < DRIFT_STEP_BUCKETS; i++) {
      for (let j = i; j > 0 && r[j - 1] > r[j]; j--) {
        const t = r[j];
        r[j] = r[j - 1];
        r[j - 1] = t;
      }
    }
    const middle = DRIFT_STEP_BUCKETS >> 1;
    return DRIFT_STEP_BUCKETS % 2 ? r[middle] : (r[middle - 1] + r[middle]) / 2;
  }

  /** Least squares through the kept buckets: { from, at, slope }, or null for too few. */
  fitLine() {
    let count = 0;
    let meanT = 0;
    let meanO = 0;
    for (let i = 0; i < this.bucketCount; i++) {
      if (!this.bucketKept[i]) continue;
      count++;
      meanT += this.bucketTimes[i];
      meanO += this.bucketOffsets[i];
    }
    if (count < 2) return null;
    meanT /= count;
    meanO /= count;
    let tt = 0;
    let to = 0;
    for (let i = 0; i < this.bucketCount; i++) {
      if (!this.bucketKept[i]) continue;
      const dt = this.bucketTimes[i] - meanT;
      tt += dt * dt;
      to += dt * (this.bucketOffsets[i] - meanO);
    }
    return tt > 0 ? { from: meanT, at: meanO, slope: to / tt } : null;
  }

  /** The auto target falls, `frames` of output on, towards what the jitter needs. */
  relaxTarget(frames) {
    if (!this.auto) return 0;
    // Only while the queue keeps up with it: the fall and the proportional part never add up.
    if (!this.priming && this.average - this.targetFrames > FALL_LAG_SECONDS * sampleRate) return 0;
    const wanted = Math.min(AUTO_MAX_SECONDS, Math.max(AUTO_MIN_SECONDS, this.jitterFrames / sampleRate + AUTO_MARGIN_SECONDS));
    const step = Math.min(AUTO_FALL * frames, Math.max(0, this.targetFrames - wanted * sampleRate));
    this.targetFrames -= step;
    return step / frames; // the queue must shrink as fast: read faster by as much
  }

  process(inputs, outputs) {
    const [left, right] = outputs[0];
    const wanted = left.length;
    this.queued = this.buffered; // what the device's request found: the figure reported
    const follow = this.relaxTarget(wanted);
    if (this.priming && this.buffered >= this.primedFrames()) this.startPlaying();
    let written = 0;
    if (!this.priming) {
      this.adjustRate(wanted, follow);
      this.cutBacklog(wanted);
      written = this.render(left, right, wanted);
      this.played ||= written > 0;
      if (this.gain === 0 && this.crossfadeLeft === 0) {
        // Faded out for want of audio: prime again. The drift learned stays (the clocks did not
        // change); the queue's average starts afresh from the queue primed.
        this.underruns++;
        this.priming = true;
      }
    }
    left.fill(0, written);
    right?.fill(0, written);
    this.clock += wanted;
    this.report(wanted);
    return true;
  }

  /**
   * The queue at which playing starts: the target and the kernel's half-width, and as much more
   * as the latest chunk came earlier than chunks do on average (the queue is at a high point
   * then), or less as it came later, so that the queue's average starts at the target.
   */
  primedFrames() {
    const most = Math.min(this.targetFrames, CUT_EXCESS_SECONDS * sampleRate);
    const phase = Math.max(-this.targetFrames / 2, Math.min(most, this.meanLateness - this.lateness));
    return this.targetFrames + HALF + phase;
  }

  /** Ends priming: plays from the newest primed queue's worth (the older backlog is dropped), fading in. */
  startPlaying() {
    this.priming = false;
    const excess = Math.floor(this.buffered - this.primedFrames());
    if (excess > CUT_EXCESS_SECONDS * sampleRate) {
      this.readFrame += excess;
      this.count(excess);
    }
    this.average = this.buffered;
    this.settleSum = 0;
    this.settleFrames = 0;
    this.low = Infinity;
    this.lowSince = 0;
    this.windowSum = 0;
    this.crossfadeLeft = 0;
  }

  adjustRate(frames, follow) {
    const alpha = frames / (AVERAGE_SECONDS * sampleRate);
    this.average += alpha * (this.buffered - this.average);
    const error = (this.average - this.targetFrames) / sampleRate;
    const proportional = Math.max(-MAX_PROPORTIONAL, Math.min(MAX_PROPORTIONAL, KP * error));
    this.playbackRate = 1 + this.drift + proportional + follow;
  }

  /**
   * Drops a backlog that stayed above the target for a whole cut window, crossfaded; and once,
   * SETTLE_SECONDS after playing started, what the queue's mean since then has above the target
   * (the queue started at a high point of the jitter).
   */
  cutBacklog(frames) {
    if (this.settleFrames >= 0) {
      this.settleSum += this.buffered * frames;
      this.settleFrames += frames;
      if (this.settleFrames >= SETTLE_SECONDS * sampleRate) {
        const level = this.settleSum / this.settleFrames;
        const excess = Math.floor(level - this.targetFrames);
        this.settleFrames = -1;
        if (excess > SETTLE_EXCESS_SECONDS * sampleRate && this.crossfadeLeft === 0 && this.gain === 1) {
          this.cut(excess, level);
          return;
        }
      }
    }
    this.low = Math.min(this.low, this.buffered);
    this.windowSum += this.buffered * frames;
    this.lowSince += frames;
    if (this.lowSince < CUT_WINDOW_SECONDS * sampleRate) return;
    const low = this.low;
    const level = this.windowSum / this.lowSince;
    this.low = Infinity;
    this.lowSince = 0;
    this.windowSum = 0;
    if (low - this.targetFrames > CUT_EXCESS_SECONDS * sampleRate && this.crossfadeLeft === 0 && this.gain === 1) {
      this.cut(Math.floor(low + this.dip - this.targetFrames), low + this.dip);
    } else {
      this.dip += DIP_WEIGHT * (Math.min(level - low, CUT_EXCESS_SECONDS * sampleRate) - this.dip);
    }
  }

  /**
   * Moves the read position about `excess` frames ahead, crossfading from the old one. The jump
   * is chosen within ±CUT_SEARCH frames where the audio ahead looks most like the audio being
   * left (the best correlation over the crossfade), so that the two sides blend without a
   * beat in level or pitch. `level` is the queue's level the cut was measured on: the running
   * average starts again from it, less the cut (the average lags a backlog that has just come,
   * and would be left below the target by the whole cut, slowing the reading while the queue is
   * still above it).
   */
  cut(excess, level) {
    const mask = this.capacity - 1;
    const ring = this.ring;
    const from = this.readFrame;
    const latest = this.written - from - HALF - 2 * CROSSFADE; // keep the crossfade inside the queue
    if (latest < 1) return;
    let best = Math.min(excess, latest);
    let bestScore = -Infinity;
    for (let jump = Math.max(1, excess - CUT_SEARCH); jump <= Math.min(latest, excess + CUT_SEARCH); jump++) {
      let dot = 0;
      let energy = 0;
      for (let i = 0; i < CROSSFADE; i += 2) {
        const a = ((from + i) & mask) * 2;
        const b = ((from + jump + i) & mask) * 2;
        dot += ring[a] * ring[b] + ring[a + 1] * ring[b + 1];
        energy += ring[b] * ring[b] + ring[b + 1] * ring[b + 1];
      }
      const score = energy > 0 ? dot / Math.sqrt(energy) : 0;
      if (score > bestScore) {
        bestScore = score;
        best = jump;
      }
    }
    excess = best;
    // What the queue was before the cut says nothing of it after: both measures start again.
    this.low = Infinity;
    this.lowSince = 0;
    this.windowSum = 0;
    if (this.settleFrames >= 0) {
      this.settleSum = 0;
      this.settleFrames = 0;
    }
    this.oldFrame = from;
    this.oldFraction = this.fraction;
    this.readFrame += excess;
    this.crossfadeLeft = CROSSFADE;
    this.count(excess);
    this.average = level - excess;
  }

  /**
   * Fills `wanted` frames at the current rate, fading out where the queue would not last through
   * the fade; returns how many frames it filled (the rest stays for silence).
   */
  render(left, right, wanted) {
    const step = this.playbackRate;
    const gainStep = 1 / FADE;
    let n = 0;
    for (; n < wanted; n++) {
      // Fade out while FADE frames (and the kernel's reach) are still there to fade over.
      const remaining = this.written - HALF - (this.readFrame + this.fraction);
      const fadingOut = remaining < (FADE + 1) * step;
      this.gain = fadingOut ? Math.max(0, this.gain - gainStep) : Math.min(1, this.gain + gainStep);
      if (this.gain === 0 && fadingOut) break;
      const g = ramp(this.gain);
      this.sample(this.readFrame, this.fraction);
      let l = this.l;
      let r = this.r;
      if (this.crossfadeLeft > 0) {
        const w = ramp(this.crossfadeLeft / CROSSFADE); // of the old position
        this.sample(this.oldFrame, this.oldFraction);
        l = w * this.l + (1 - w) * l;
        r = w * this.r + (1 - w) * r;
        this.crossfadeLeft--;
        this.oldFraction += step;
        const whole = Math.floor(this.oldFraction);
        this.oldFrame += whole;
        this.oldFraction -= whole;
      }
      left[n] = g * l;
      if (right) right[n] = g * r;
      this.fraction += step;
      const whole = Math.floor(this.fraction);
      this.readFrame += whole;
      this.fraction -= whole;
    }
    return n;
  }

  /** The interpolated frame at `frame` + `fraction`, into this.l and this.r. */
  sample(frame, fraction) {
    const mask = this.capacity - 1;
    const ring = this.ring;
    const c = this.coefficients;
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
    this.l = l;
    this.r = r;
  }

  report(frames) {
    this.sinceReport += frames;
    if (this.sinceReport < REPORT_SECONDS * sampleRate) return;
    this.sinceReport -= REPORT_SECONDS * sampleRate; // every 100 ms of output on average
    this.port.postMessage({
      bufferedFrames: this.queued,
      averageFrames: this.priming ? this.buffered : this.average,
      targetFrames: this.targetFrames,
      jitterFrames: this.jitterFrames,
      playbackRate: this.playbackRate,
      underruns: this.underruns,
      cuts: this.cuts,
      droppedFrames: this.droppedFrames,
      skippedFrames: this.skippedFrames,
    });
  }
}

if (typeof registerProcessor === "function") registerProcessor(PLAYER_PROCESSOR_NAME, PlayerProcessor);
