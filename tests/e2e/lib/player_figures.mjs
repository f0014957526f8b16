// What the player's figures say about the browser rather than the player: where the machine is
// too busy, the browser's own audio output loses time or the page gets the stream late, and a
// queue of a few tens of milliseconds cannot make up for either.

/**
 * The player reports every 100 ms of audio it rendered, on average. Where the browser's audio
 * output skipped time (its rendering came too late), a report comes late and the queue grows by
 * as much; a late main thread delays a report too, but the next one then comes early.
 */
export function outputLost(figures) {
  const late = figures.map((f, i) => (i === 0 ? 0 : f.at - figures[i - 1].at - 100));
  let ms = 0;
  let count = 0;
  for (let i = 1; i < late.length; i++) {
    if (late[i] >= 15 && late[i] + (late[i + 1] ?? 0) >= 15) { ms += late[i]; count++; }
  }
  return { ms, count };
}

/** The longest time between two messages' arrivals at the page, in ms, after the first second. */
export function longestGap(times, settleMs) {
  let longest = 0;
  for (let i = 1; i < times.length; i++) {
    if (times[i] - times[0] >= settleMs) longest = Math.max(longest, times[i] - times[i - 1]);
  }
  return longest;
}
