// What the player's figures say about the browser rather than the player: where the machine is
// too busy, the browser's own audio output loses time or the page gets the stream late, and a
// queue of a few tens of milliseconds cannot make up for either.

/**
 * A pause this long (ms) between two messages' arrivals is the machine's, not the network's: the
 * stream's messages come every few milliseconds, and the player is made for about ±10 ms of
 * jitter around that.
 */
export const DISTURBANCE_GAP_MS = 15;

// How late report `i` came after report `i - 1`, in ms: the player reports every 100 ms of audio
// it rendered, on average.
const lateness = (figures, i) => figures[i].at - figures[i - 1].at - 100;

/**
 * The reports that came DISTURBANCE_GAP_MS or more late, whether the next one came early or not,
 * as { from, to, ms }. The browser's audio rendering may run late and then catch up: the output
 * loses no time, but meanwhile the stream kept coming and the queue stood as much longer, which
 * the player may cut. Its report then comes late and the next one early, as when only the main
 * thread was late: the figures cannot tell the two apart.
 */
export function lateReports(figures) {
  const late = [];
  for (let i = 1; i < figures.length; i++) {
    const ms = lateness(figures, i);
    if (ms >= DISTURBANCE_GAP_MS) late.push({ from: figures[i - 1].at, to: figures[i].at, ms, next: i + 1 });
  }
  return late;
}

/**
 * Where the browser's audio output skipped time (its rendering came too late), a report comes
 * late and the queue grows by as much; a late main thread delays a report too, but the next one
 * then comes early. Of the late reports, those the next one does not make up for: gives the time
 * lost in all, and each stall as { from, to, ms } on the page's clock.
 */
export function outputLost(figures) {
  const stalls = lateReports(figures)
    .filter((r) => r.ms + (r.next < figures.length ? lateness(figures, r.next) : 0) >= DISTURBANCE_GAP_MS)
    .map(({ from, to, ms }) => ({ from, to, ms }));
  return { ms: stalls.reduce((sum, stall) => sum + stall.ms, 0), count: stalls.length, stalls };
}

/** The delivery's pauses of DISTURBANCE_GAP_MS or more after the first `settleMs`, as { from, to, ms }. */
export function deliveryGaps(times, settleMs) {
  const gaps = [];
  for (let i = 1; i < times.length; i++) {
    const ms = times[i] - times[i - 1];
    if (times[i] - times[0] >= settleMs && ms >= DISTURBANCE_GAP_MS) gaps.push({ from: times[i - 1], to: times[i], ms });
  }
  return gaps;
}

/** The longest time between two messages' arrivals at the page, in ms, after the first second. */
export function longestGap(times, settleMs) {
  let longest = 0;
  for (let i = 1; i < times.length; i++) {
    if (times[i] - times[0] >= settleMs) longest = Math.max(longest, times[i] - times[i - 1]);
  }
  return longest;
}
