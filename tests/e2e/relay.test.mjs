// Listeners elsewhere, through a real Janus: scripts/relay.sh starts the server on this network
// namespace's own address, pelora-host plays two tones through the built bundle, the receiver
// page is admitted by the editor's code and shares the stream, and three listener pages, each in
// a browser context of its own, open the link. The test checks that:
//   - a link with a wrong PIN, to a room that is not there or to a server that is not there
//     fails with its own state and text, and a good one waits while nobody shares;
//   - a listener cannot publish into the room, with the PIN or a guessed secret;
//   - the sharing page with a wrong secret or a server that is not there fails with its own text;
//   - Opus: at every listener each channel's tone level is within 0.5 dB of the source, with no
//     gap over 50 ms; the sharing page counts its three listeners; the delay from a block's
//     process() call (pelora-host's --block-times) to each listener's output is reported, p50
//     and p99, from markers in the signal (the right tone at half its level for 100 ms every 5 s);
//   - a listener on a slow link (its downlink cut to 100 kbit/s in this namespace's traffic
//     control) says it loses sound while the others stay live, and says "playing" once it is back;
//   - lossless: every listener receives every message after its first one bit for bit and in
//     order (the sharing page's own, compared by hash), and the delay to each listener's output
//     (its receipt plus its player's buffer and the output latency) is reported, p50 and p99,
//     from the block's process() call (pelora-host's --block-times) and from the sharing page;
//   - the sharing page on a slow uplink (1 Mbit/s) says how many messages it left out, and a
//     listener says it loses sound;
//   - the sharing page closes: every listener shows "ended" within 2 s;
//   - the server stops: the sharing page says so; no page stays "connecting" or raises an error.
//
//   private-network.sh --veth node relay.test.mjs --host <pelora-host> --bundle <bundle>
//                             --shim <shim> --out <folder> [--seconds 15]
// Run inside private-network.sh --veth (its address 10.39.74.1). Skipped, saying why, without Janus.

import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { connectWith, openReceiver, VIEWPORT } from "./lib/browser.mjs";
import { writeToneWav } from "./lib/signal.mjs";
import { openEditorOnXvfb, prepareRoad, serveToChromium } from "./lib/road_setup.mjs";
import { runRoad } from "./lib/steps.mjs";
import { EXPECTED_CODE, obtainCode } from "./lib/editor.mjs";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
const RELAY = join(ROOT, "scripts", "relay.sh");
const ADDRESS = "10.39.74.1"; // private-network.sh --veth's
const SERVER = `ws://${ADDRESS}:39742`;
const ROOM = 7;
const LISTENERS = 3;
const TONES = [{ hz: 997, amplitude: 0.5 }, { hz: 1499, amplitude: 0.25 }];
const LEVEL_TOLERANCE_DB = 0.5;
const MAX_GAP_MS = 50;
const ENDED_WITHIN_MS = 2000;
const SETTLE_MS = 1000; // judged after the first second of sound at each listener
const FLAGS = ["--autoplay-policy=no-user-gesture-required"];
const BLOCK = 128; // pelora-host's block, whose process() calls it logs
const BLOCKS_PER_SECOND = 48000 / BLOCK;
const TONE_FILE_FRAMES = 30 * 48000;
// The file's markers: every 5 s the right tone plays at half its amplitude for 100 ms (its level
// over a run changes by a known 0.07 dB); the marker's first frame starts a block of pelora-host.
const MARKER_EVERY = 5 * 48000;
const MARKER_FRAMES = 4800;
const marked = (k) => k % MARKER_EVERY < MARKER_FRAMES;

// The Janus relay.sh runs: the project's unpacked copy, else a system-wide one (make test unpacks it).
const janus = spawnSync(RELAY, ["janus"], { encoding: "utf8" }).stdout.trim();
const { args, steps, chromiumPath, artifact } = prepareRoad({
  missing: janus ? [] : ["Janus (scripts/install-deps.sh relay unpacks it)"],
});
const seconds = Number(args.seconds ?? 15);

// Runs in a listener page: a tap on the listener's output that keeps each channel's RMS per
// 10 ms in window.tap, and in window.edges the wall-clock time at which each marker's start left
// the output (the first of a run of 128-frame quanta of the right channel well below the tone's
// level after a run of them at it; the context's output timestamp gives the time).
async function installTap() {
  const source = `registerProcessor("test-tap", class extends AudioWorkletProcessor {
    constructor() { super(); this.sum = [0, 0]; this.n = 0; this.steady = 0; this.low = 0; this.start = 0; this.before = 0; }
    process(inputs) {
      const input = inputs[0];
      for (let c = 0; c < 2; c++) {
        const data = input[Math.min(c, input.length - 1)];
        if (data) for (let i = 0; i < data.length; i++) this.sum[c] += data[i] * data[i];
      }
      if (input.length > 1) {
        let power = 0;
        for (const x of input[1]) power += x * x;
        const rms = Math.sqrt(power / input[1].length);
        // A marker: at least 20 quanta at the tone's level, then at least 20 well below it (a
        // start-up or a concealed packet dips for less).
        if (rms > 0.15) {
          this.steady++;
          this.low = 0;
        } else if (rms < 0.13) {
          if (this.low === 0) { this.start = currentFrame; this.before = this.steady; }
          this.low++;
          this.steady = 0;
          if (this.low === 20 && this.before >= 20) this.port.postMessage({ edge: this.start });
        }
      }
      this.n += 128;
      if (this.n >= 480) {
        this.port.postMessage([Math.sqrt(this.sum[0] / this.n), Math.sqrt(this.sum[1] / this.n)]);
        this.sum = [0, 0];
        this.n = 0;
      }
      return true;
    }
  });`;
  const { listener, context } = window.peloraListener;
  await context.audioWorklet.addModule(URL.createObjectURL(new Blob([source], { type: "text/javascript" })));
  const tap = new AudioWorkletNode(context, "test-tap", { numberOfInputs: 1, numberOfOutputs: 0, channelCount: 2, channelCountMode: "explicit" });
  listener.output.connect(tap);
  window.tap = [];
  window.edges = [];
  tap.port.onmessage = ({ data }) => {
    if (data.edge === undefined) {
      window.tap.push(data);
      return;
    }
    const { contextTime, performanceTime } = context.getOutputTimestamp();
    window.edges.push(performance.timeOrigin + performanceTime + 1000 * (data.edge / context.sampleRate - contextTime));
  };
}

// Runs in a page: FNV-1a of a message's bytes, word by word.
const HASH = `(bytes) => {
  const words = new Uint32Array(bytes, 0, bytes.byteLength >> 2);
  let h = 0x811c9dc5;
  for (let i = 0; i < words.length; i++) h = Math.imul(h ^ words[i], 0x01000193) >>> 0;
  return h;
}`;

/** Opens a listener page on `link` in a new context and clicks Listen; lossless: records hashes. */
async function openListener(browser, link, record = false) {
  const context = await browser.newContext({ viewport: VIEWPORT });
  const page = await context.newPage();
  page.problems = [];
  page.on("pageerror", (error) => page.problems.push(error.message));
  await page.goto(link);
  await page.waitForFunction(() => window.peloraListener !== undefined);
  await clickListen(page, record);
  return page;
}

async function clickListen(page, record) {
  await page.evaluate(({ record, hash }) => {
    document.getElementById("listen").click();
    const listener = window.peloraListener.listener;
    window.received = [];
    window.frames = 0;
    if (!record) return;
    const h = eval(hash);
    listener.addEventListener("message", ({ detail }) => {
      window.received.push([h(detail.bytes), performance.timeOrigin + detail.receivedAt]);
      window.frames += detail.frameCount;
    });
  }, { record, hash: HASH });
}

const stateOf = (page) => page.evaluate(() => ({ state: document.body.dataset.state, text: document.getElementById("state").textContent }));

/** The listener page's state once it is neither idle nor connecting (within `ms`). */
async function settled(page, ms = 15000) {
  await page.waitForFunction(() => !["idle", "connecting"].includes(document.body.dataset.state), null, { timeout: ms });
  return stateOf(page);
}

// Runs in a page: its clock (timeOrigin + now) minus the wall clock, in ms, where Date.now()
// ticks over (so its millisecond rounding drops out), the median of ten.
function pageClockOffset() {
  const offsets = [];
  for (let i = 0; i < 10; i++) {
    const start = Date.now();
    let tick;
    while ((tick = Date.now()) === start);
    offsets.push(performance.timeOrigin + performance.now() - tick);
  }
  return offsets.sort((a, b) => a - b)[5];
}

/** pelora-host's --block-times log: ms since the epoch of each block's process() call, by block. */
function readBlockTimes(path) {
  const times = [];
  for (const line of readFileSync(path, "latin1").trim().split("\n")) {
    const [block, ns] = line.split(" ");
    times[Number(block)] = Number(BigInt(ns) / 1000n) / 1000;
  }
  return times;
}

// Which frames of the tone file's second a message may start with: both tones repeat every
// 48000 frames, and a pair of values comes back within a second too (sin(x) = sin(pi - x)).
function toneFrameIndex() {
  const index = new Map();
  const f32 = new Float32Array(2);
  const bits = new Uint32Array(f32.buffer);
  for (let k = 0; k < TONE_FILE_FRAMES; k++) {
    TONES.forEach(({ hz, amplitude }, c) => { f32[c] = amplitude * Math.sin((2 * Math.PI * hz * k) / 48000); });
    if (marked(k)) f32[1] *= 0.5;
    const key = `${bits[0]}:${bits[1]}`;
    if (!index.has(key)) index.set(key, new Set());
    index.get(key).add(k % 48000);
  }
  return index;
}

/**
 * From a block's process() call to the listener's output, for every message that carried the
 * block's last frame: its receipt at the listener, plus the listener player's buffer and the
 * context's output latency. The block is the latest of those whose frames the message carries
 * that was processed before the sharing page got it (the file's second repeats, so the frame
 * gives the block only up to a multiple of 375 blocks).
 */
function processToOutput(sent, sharerClock, heard, blocks) {
  const index = toneFrameIndex();
  const out = [];
  for (const { received, player, output, clock } of heard) {
    const buffer = player === null ? NaN : player.averageLatency * 1000;
    const start = startOf(sent, received);
    if (start < 0) continue;
    for (const [k, [, at]] of received.entries()) {
      const entry = sent[start + k];
      if (entry === undefined || entry[4] === 0) continue;
      const firsts = index.get(`${entry[2]}:${entry[3]}`);
      if (firsts === undefined) continue;
      const latest = lastBlockBefore(blocks, entry[1] - sharerClock);
      let block = -1;
      for (const first of firsts) {
        const lastBlockOfSecond = Math.floor(((first + entry[4] - 1) % 48000) / BLOCK);
        block = Math.max(block, latest - (((latest - lastBlockOfSecond) % BLOCKS_PER_SECOND) + BLOCKS_PER_SECOND) % BLOCKS_PER_SECOND);
      }
      if (blocks[block] === undefined) continue;
      out.push(at - clock + buffer + output * 1000 - blocks[block]);
    }
  }
  out.sort((a, b) => a - b);
  return { count: out.length, p50: percentile(out, 0.5), p99: percentile(out, 0.99) };
}

/**
 * Opus: from the process() call of a marker's first block to the moment that marker's start left
 * a listener's output: for each edge the listener saw, the latest marker block processed before.
 */
function opusProcessToOutput(listeners, blocks) {
  const out = [];
  const markerBlocks = MARKER_EVERY / BLOCK;
  for (const { edges, clock } of listeners) {
    for (const leaves of edges) {
      const wall = leaves - clock;
      const latest = lastBlockBefore(blocks, wall);
      const block = latest - (latest % markerBlocks);
      if (blocks[block] !== undefined) out.push(wall - blocks[block]);
    }
  }
  out.sort((a, b) => a - b);
  return { count: out.length, p50: percentile(out, 0.5), p99: percentile(out, 0.99) };
}

/** The last block whose process() call came at or before `t` (ms since the epoch). */
function lastBlockBefore(blocks, t) {
  let lo = 0;
  let hi = blocks.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (blocks[mid] <= t) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** Where a listener's records start among the sharing page's: -1 where none fits. */
function startOf(sent, received) {
  if (received.length === 0) return -1;
  const [hash, at] = received[0];
  for (let i = sent.length - 1; i >= 0; i--) if (sent[i][0] === hash && sent[i][1] <= at) return i;
  return -1;
}

function percentile(sorted, p) {
  return sorted.length === 0 ? NaN : sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}

/** Level (dBFS RMS) per channel and the longest gap (ms) from a listener's tap, after SETTLE_MS. */
function judgeTap(windows) {
  const first = windows.findIndex(([l, r]) => l > 0.01 && r > 0.01);
  if (first < 0) return { levels: [-Infinity, -Infinity], gapMs: Infinity, windows: 0 };
  const judged = windows.slice(first + SETTLE_MS / 10);
  const levels = [0, 1].map((c) => 20 * Math.log10(Math.sqrt(judged.reduce((s, w) => s + w[c] * w[c], 0) / judged.length)));
  let gap = 0;
  let longest = 0;
  for (const w of judged) {
    // Silence on either channel, well below the quieter tone's level.
    gap = w[0] < 0.02 || w[1] < 0.02 ? gap + 1 : 0;
    longest = Math.max(longest, gap);
  }
  return { levels, gapMs: longest * 10, windows: judged.length };
}

/** The local UDP port of a page's peer connection (`pc`: an expression for it), once connected. */
async function localPort(page, pc) {
  return page.evaluate(async (pc) => {
    const report = await eval(pc).getStats();
    let port = null;
    report.forEach((s) => {
      if (s.type === "transport" && s.selectedCandidatePairId) port = report.get(report.get(s.selectedCandidatePairId).localCandidateId)?.port ?? null;
    });
    return port;
  }, pc);
}

/**
 * A slow link in this namespace, by its own traffic control: the pages and the server talk
 * over loopback (between addresses of this machine), where an HTB class of `rate` with a short
 * queue takes the UDP packets whose `field` ("sport" or "dport") is `port`, and drops what does
 * not fit, as a slow line does; the rest passes. Resolves to what lifts it, or to null (said so)
 * where this namespace cannot shape its traffic.
 */
async function slowLink(cleanup, field, port, rate) {
  const tc = (...args) => execFileSync("tc", args, { stdio: ["ignore", "ignore", "pipe"] });
  const lift = () => { try { tc("qdisc", "del", "dev", "lo", "root"); } catch { /* already lifted */ } };
  try {
    if (!Number.isInteger(port)) throw new Error(`no port of the peer connection (${port})`);
    tc("qdisc", "add", "dev", "lo", "root", "handle", "1:", "htb", "default", "1");
    tc("class", "add", "dev", "lo", "parent", "1:", "classid", "1:1", "htb", "rate", "10gbit");
    tc("class", "add", "dev", "lo", "parent", "1:", "classid", "1:2", "htb", "rate", rate, "ceil", rate);
    tc("qdisc", "add", "dev", "lo", "parent", "1:2", "handle", "20:", "pfifo", "limit", "20");
    tc("filter", "add", "dev", "lo", "parent", "1:", "protocol", "ip", "prio", "1", "u32",
      "match", "ip", "protocol", "17", "0xff", "match", "ip", field, String(port), "0xffff", "flowid", "1:2");
  } catch (error) {
    lift();
    console.log(`skipped: a slow link cannot be made here (${String(error.stderr ?? error.message).trim()})`);
    return null;
  }
  cleanup.push(lift);
  return lift;
}

/** Waits up to `ms` for the element `id`'s text to match; the page's state and that text. */
async function waitText(page, id, pattern, ms) {
  const found = await page.waitForFunction(([id, source]) => new RegExp(source).test(document.getElementById(id).textContent),
    [id, pattern.source], { timeout: ms, polling: 200 }).then(() => true, () => false);
  const shown = await page.evaluate((id) => ({
    state: id === "share-state" ? document.body.dataset.shareState : document.body.dataset.state,
    text: document.getElementById(id).textContent,
  }), id);
  return { found, ...shown };
}

async function road(cleanup) {
  const serverDir = artifact("server");
  rmSync(serverDir, { recursive: true, force: true });
  const wav = artifact("tones.wav");
  writeToneWav(wav, TONE_FILE_FRAMES, TONES);
  const file = readFileSync(wav);
  for (let k = 0; k < TONE_FILE_FRAMES; k++) if (marked(k)) file.writeFloatLE(0.5 * file.readFloatLE(48 + 8 * k), 48 + 8 * k);
  writeFileSync(wav, file);

  // The server, by the project's script.
  execFileSync(RELAY, ["start", "--address", ADDRESS, "--room", String(ROOM), "--dir", serverDir], { stdio: "inherit" });
  let serverRunning = true;
  cleanup.push(() => { if (serverRunning) execFileSync(RELAY, ["stop", "--dir", serverDir], { stdio: "inherit" }); });
  const pin = readFileSync(join(serverDir, "room.pin"), "utf8").trim();
  const secret = readFileSync(join(serverDir, "room.secret"), "utf8").trim();
  steps.check("the script keeps the secrets with mode 0600", ["admin.key", "room.pin", "room.secret"].every(
    (name) => (execFileSync("stat", ["-c", "%a", join(serverDir, name)], { encoding: "utf8" }).trim() === "600")));

  const blockLog = artifact("block-times.txt");
  const { display, host, editor, ready } = await openEditorOnXvfb(cleanup, args, wav, artifact,
    ["--block", String(BLOCK), "--block-times", blockLog]);
  const code = await obtainCode(display, editor, ready);
  steps.require("the editor issues the known code", code === EXPECTED_CODE, host.output);
  const { url, browser } = await serveToChromium(cleanup, chromiumPath, FLAGS);
  const listenUrl = new URL("listen.html", url).href;
  const linkWith = (fields) => `${listenUrl}#${new URLSearchParams(fields)}`;
  const goodLink = linkWith({ server: SERVER, room: String(ROOM), pin });
  const pages = [];

  // Links that cannot work, and a good one before anyone shares.
  const faults = [
    { name: "a wrong PIN", fields: { server: SERVER, room: String(ROOM), pin: pin === "12345678" ? "87654321" : "12345678" }, state: "failed", text: /refused this PIN/ },
    { name: "a room that is not there", fields: { server: SERVER, room: "8", pin }, state: "failed", text: /no room 8/ },
    { name: "a server that is not there", fields: { server: `ws://${ADDRESS}:9`, room: String(ROOM), pin }, state: "failed", text: /Nothing answers/ },
    { name: "a link without a PIN", fields: { server: SERVER, room: String(ROOM) }, state: "failed", text: /does not name/ },
    { name: "the good link, nobody sharing yet", fields: { server: SERVER, room: String(ROOM), pin }, state: "waiting", text: /nobody is sharing/ },
  ];
  for (const fault of faults) {
    const page = await openListener(browser, linkWith(fault.fields));
    const shown = await settled(page);
    steps.check(`${fault.name}: the listener shows "${fault.state}" (${shown.text})`, shown.state === fault.state && fault.text.test(shown.text), JSON.stringify(shown));
    if (fault.state === "waiting") {
      // A listener cannot publish: not with the PIN as the secret, not with a guess.
      const refused = await page.evaluate(async ({ server, room, pin }) => {
        const { RelayShare } = await import("./pelora-relay.js");
        const results = [];
        for (const secret of [pin, "0123456789abcdef"]) {
          try {
            await RelayShare.start({ server, room, pin, secret, mode: "lossless" });
            results.push("published");
          } catch (error) {
            results.push(error.fault);
          }
        }
        return results;
      }, { server: SERVER, room: ROOM, pin });
      steps.equal("a listener's page cannot publish into the room (the server refuses it)", refused, ["wrong-secret", "wrong-secret"]);
    }
    // The waiting listener stays: it is the first of the three, and must start once sharing does.
    if (fault.state === "waiting") pages.push(page);
    else await page.context().close();
  }

  // The sharing page: admitted by the code, then sharing in Opus.
  const sharer = await openReceiver(browser, url);
  await connectWith(sharer, code);
  await sharer.waitForFunction(() => document.body.dataset.state === "streaming", null, { timeout: 10000 });
  const share = async (mode, fields = {}) => {
    await sharer.fill("#share-server", fields.server ?? SERVER);
    await sharer.fill("#share-room", String(ROOM));
    await sharer.fill("#share-pin", pin);
    await sharer.fill("#share-secret", fields.secret ?? secret);
    await sharer.selectOption("#share-mode", mode);
    await sharer.click("#share-start");
    await sharer.waitForFunction(() => !["idle", "connecting", "stopped"].includes(document.body.dataset.shareState), null, { timeout: 15000 });
    return sharer.evaluate(() => ({ state: document.body.dataset.shareState, text: document.getElementById("share-state").textContent, link: document.getElementById("share-link").href }));
  };
  // The Share section's own faults: each its own text, and no listener count.
  const shareFaults = [
    { name: "a wrong secret", fields: { secret: "0123456789abcdef" }, text: /refused this PIN or secret/ },
    { name: "a server that is not there", fields: { server: `ws://${ADDRESS}:9` }, text: /Nothing answers at ws:\/\/10\.39\.74\.1:9/ },
  ];
  for (const fault of shareFaults) {
    const shown = await share("lossless", fault.fields);
    steps.check(`${fault.name}: the sharing page shows "failed" (${shown.text})`, shown.state === "failed" && fault.text.test(shown.text), JSON.stringify(shown));
  }
  const opus = await share("opus");
  steps.require(`the sharing page shares in Opus (${opus.text})`, opus.state === "live", JSON.stringify(opus));
  steps.equal("the listener link is the one the server's room and PIN make", opus.link, goodLink);

  while (pages.length < LISTENERS) pages.push(await openListener(browser, goodLink));
  for (const [i, page] of pages.entries()) {
    await page.waitForFunction(() => !["idle", "connecting", "waiting"].includes(document.body.dataset.state), null, { timeout: 15000 }).catch(() => {});
    const shown = await stateOf(page);
    steps.require(`Opus: listener ${i + 1} is live (${shown.text})${i === 0 ? ", having waited for the share" : ""}`, shown.state === "live", JSON.stringify(shown));
    await page.evaluate(installTap);
  }
  const counted = await sharer.waitForFunction((n) => document.getElementById("share-listeners").textContent === String(n), LISTENERS, { timeout: 10000 }).then(() => true, () => false);
  steps.check(`the sharing page counts ${LISTENERS} listeners`, counted, await sharer.evaluate(() => document.getElementById("share-listeners").textContent));
  await Promise.all(pages.map((page) => page.waitForFunction((n) => window.tap.length >= n, (seconds * 1000 + SETTLE_MS) / 10 + 100, { timeout: (seconds + 20) * 1000, polling: 500 })));
  const markedShare = MARKER_FRAMES / MARKER_EVERY;
  const source = TONES.map(({ amplitude }, c) =>
    10 * Math.log10(((amplitude * amplitude) / 2) * (c === 1 ? 1 - markedShare + markedShare / 4 : 1)));
  const opusCaptures = [];
  for (const page of pages) opusCaptures.push({ edges: await page.evaluate(() => window.edges), clock: await page.evaluate(pageClockOffset) });
  for (const [i, page] of pages.entries()) {
    const judged = judgeTap(await page.evaluate(() => window.tap));
    const shown = await page.evaluate(() => ({ mode: document.getElementById("mode").textContent, latency: document.getElementById("latency").textContent, losses: document.getElementById("losses").textContent }));
    console.log(`listener ${i + 1}, Opus: levels ${judged.levels.map((l) => l.toFixed(2)).join(" / ")} dBFS (source ${source.map((l) => l.toFixed(2)).join(" / ")}), longest gap ${judged.gapMs} ms over ${judged.windows / 100} s; shown: ${JSON.stringify(shown)}`);
    steps.check(`Opus: listener ${i + 1}'s tone levels are within ${LEVEL_TOLERANCE_DB} dB of the source`,
      judged.levels.every((level, c) => Math.abs(level - source[c]) <= LEVEL_TOLERANCE_DB), JSON.stringify(judged.levels));
    steps.check(`Opus: listener ${i + 1} has no gap over ${MAX_GAP_MS} ms (longest ${judged.gapMs} ms)`, judged.gapMs <= MAX_GAP_MS);
    steps.check(`Opus: listener ${i + 1} shows the mode, the latency and the losses`,
      /Opus/.test(shown.mode) && /ms/.test(shown.latency) && /packets/.test(shown.losses), JSON.stringify(shown));
  }
  await sharer.screenshot({ path: artifact("sharer-opus.png") });

  // A listener on a slow link: its downlink cut to 100 kbit/s (Opus takes about 500): that page
  // says it loses sound, the others play on, and it says "playing" again once the link is back.
  const slow = pages[LISTENERS - 1];
  const slowDown = await slowLink(cleanup, "dport", await localPort(slow, "window.peloraListener.listener.pc"), "100kbit");
  if (slowDown !== null) {
    const losing = await waitText(slow, "state", /sound is being lost/, 15000);
    steps.check(`a slow listener's page says it loses sound (${losing.text})`, losing.found && losing.state === "live", JSON.stringify(losing));
    const others = await Promise.all(pages.slice(0, -1).map(stateOf));
    steps.check("the other listeners stay live beside it", others.every(({ state }) => state === "live"), JSON.stringify(others));
    await slowDown();
    const back = await waitText(slow, "state", /^Live: playing\.$/, 15000);
    steps.check(`the slow listener's page says "playing" again once its link is back (${back.text})`, back.found, JSON.stringify(back));
  }
  await pages[0].screenshot({ path: artifact("listener-opus.png") });

  // "Stop sharing": every listener's stream ends; then lossless, the same listeners again.
  await sharer.click("#share-stop");
  for (const [i, page] of pages.entries()) {
    const ended = await page.waitForFunction(() => document.body.dataset.state === "ended", null, { timeout: 5000 }).then(() => true, () => false);
    steps.check(`"Stop sharing": listener ${i + 1} shows "ended"`, ended, JSON.stringify(await stateOf(page)));
  }
  await sharer.evaluate((hash) => {
    const h = eval(hash);
    window.sent = [];
    const follow = (stream) => stream?.addEventListener("audio", ({ detail }) => {
      const bits = new Uint32Array(detail.samples.buffer, detail.samples.byteOffset, detail.samples.length);
      window.sent.push([h(detail.samples.buffer), performance.timeOrigin + detail.receivedAt, bits[0], bits[1], detail.frameCount]);
    });
    follow(window.peloraReceiver.stream);
  }, HASH);
  const lossless = await share("lossless");
  steps.require(`the sharing page shares lossless (${lossless.text})`, lossless.state === "live", JSON.stringify(lossless));
  for (const page of pages) await clickListen(page, true);
  for (const [i, page] of pages.entries()) {
    const shown = await settled(page);
    steps.require(`lossless: listener ${i + 1} is live (${shown.text})`, shown.state === "live", JSON.stringify(shown));
  }
  await Promise.all(pages.map((page) => page.waitForFunction((frames) => window.frames >= frames, seconds * 48000,
    { timeout: (seconds + 20) * 1000, polling: 500 })));
  const sentAtEnd = await sharer.evaluate(() => window.sent.length);
  // Everything the sharing page had received by now reaches every listener.
  for (const page of pages) {
    await page.waitForFunction(([lastHash]) => window.received.some(([h]) => h === lastHash), [(await sharer.evaluate((n) => window.sent[n - 1][0], sentAtEnd))], { timeout: 10000 }).catch(() => {});
  }
  const heard = [];
  for (const page of pages) {
    heard.push(await page.evaluate(() => ({
      received: window.received,
      player: window.peloraListener.listener.playerFigures ?? null,
      output: (window.peloraListener.context.baseLatency || 0) + (window.peloraListener.context.outputLatency || 0),
    })));
    heard.at(-1).clock = await page.evaluate(pageClockOffset);
  }
  // Taken after the listeners' records: the sharing page records each message before it sends it.
  const sent = await sharer.evaluate(() => window.sent);
  const sharerClock = await sharer.evaluate(pageClockOffset);

  // The sharing page on a slow uplink: 1 Mbit/s for a 3.1 Mbit/s stream. It says how many
  // messages it left out (rather than falling ever further behind), and the listeners say they
  // lose sound.
  const slowUp = await slowLink(cleanup, "sport", await localPort(sharer, "window.peloraShare.share.pc"), "1mbit");
  if (slowUp !== null) {
    const leftOut = await waitText(sharer, "share-state", /too slow: \d+ messages left out/, 20000);
    steps.check(`a slow uplink: the sharing page says how many messages it left out (${leftOut.text})`, leftOut.found, JSON.stringify(leftOut));
    const losing = await waitText(pages[0], "state", /sound is being lost/, 15000);
    steps.check(`a slow uplink: a listener's page says it loses sound (${losing.text})`, losing.found && losing.state === "live", JSON.stringify(losing));
    await slowUp();
  }
  await host.stop(); // it writes its blocks' times as it ends; the rest of the road needs no sound
  const blockTimes = readBlockTimes(blockLog);
  const fromProcess = processToOutput(sent, sharerClock, heard, blockTimes);
  const opusLatency = opusProcessToOutput(opusCaptures, blockTimes);
  console.log(`Opus: a block's process() to a listener's output: p50 ${opusLatency.p50.toFixed(1)} ms, p99 ${opusLatency.p99.toFixed(1)} ms over ${opusLatency.count} markers`);
  steps.check("Opus: the delay from a block's process() to the listeners' output is measured (p50, p99)",
    opusLatency.count >= LISTENERS * Math.floor(seconds / 5 - 1) && opusLatency.p50 > 0 && opusLatency.p99 >= opusLatency.p50 && opusLatency.p99 < 1000,
    JSON.stringify(opusLatency));
  const delays = [];
  for (const [i, { received, player, output }] of heard.entries()) {
    // The listener's messages are a run of the sharer's, from the latest message the sharing
    // page had got before the listener's first arrived with the same bytes (the tones repeat
    // every second, and so do the messages).
    const start = startOf(sent, received);
    let inOrder = start >= 0 && received.length > 0;
    let firstMismatch = null;
    for (let k = 0; inOrder && k < received.length; k++) {
      if (start + k >= sent.length || sent[start + k][0] !== received[k][0]) {
        inOrder = false;
        firstMismatch = k;
      }
    }
    const frames = received.length;
    steps.check(`lossless: listener ${i + 1} got its ${frames} messages bit for bit and in order, up to the last one sent`,
      inOrder && start + received.length >= sentAtEnd, `start ${start}, first mismatch ${firstMismatch}, received ${received.length}, sent ${sent.length}, at the end ${sentAtEnd}`);
    const buffer = player === null ? NaN : player.averageLatency * 1000;
    if (start >= 0) for (let k = 0; k < received.length && start + k < sent.length; k++) delays.push(received[k][1] - sent[start + k][1] + buffer + output * 1000);
  }
  delays.sort((a, b) => a - b);
  const p50 = percentile(delays, 0.5);
  const p99 = percentile(delays, 0.99);
  console.log(`lossless: the sharing page's receipt to a listener's output: p50 ${p50.toFixed(1)} ms, p99 ${p99.toFixed(1)} ms over ${delays.length} messages`);
  console.log(`lossless: a block's process() to a listener's output: p50 ${fromProcess.p50.toFixed(1)} ms, p99 ${fromProcess.p99.toFixed(1)} ms over ${fromProcess.count} messages`);
  const measured = (d) => d.count > 0 && d.p50 > 0 && d.p99 >= d.p50 && Number.isFinite(d.p99);
  steps.check("lossless: the delay to the listeners' output is measured, from the sharing page and from process() (p50, p99)",
    measured({ count: delays.length, p50, p99 }) && measured(fromProcess) && fromProcess.p50 > p50, JSON.stringify(fromProcess));
  writeFileSync(artifact("latency.json"), JSON.stringify({ lossless: { fromSharingPage: { p50, p99, count: delays.length }, fromProcess }, opus: opusLatency }));
  await pages[0].screenshot({ path: artifact("listener-lossless.png") });

  // The sharing page closes: every listener shows "ended" within 2 s.
  const closedAt = Date.now();
  await sharer.close();
  for (const [i, page] of pages.entries()) {
    const ended = await page.waitForFunction(() => document.body.dataset.state === "ended", null, { timeout: ENDED_WITHIN_MS * 3 }).then(() => true, () => false);
    const ms = Date.now() - closedAt;
    steps.check(`the sharing page closed: listener ${i + 1} shows "ended" ${ended ? `after ${ms} ms` : "never"} (within ${ENDED_WITHIN_MS} ms)`, ended && ms <= ENDED_WITHIN_MS, JSON.stringify(await stateOf(page)));
  }

  // The server stops: a page sharing into it says so, and so does a listener.
  const second = await openReceiver(browser, url);
  const secondShare = async () => {
    await second.fill("#share-server", SERVER);
    await second.fill("#share-room", String(ROOM));
    await second.fill("#share-pin", pin);
    await second.fill("#share-secret", secret);
    await second.selectOption("#share-mode", "lossless");
    await second.click("#share-start");
    await second.waitForFunction(() => !["idle", "connecting"].includes(document.body.dataset.shareState), null, { timeout: 15000 });
    return second.evaluate(() => ({ state: document.body.dataset.shareState, text: document.getElementById("share-state").textContent }));
  };
  const again = await secondShare();
  steps.require(`another page shares into the room once the first has closed (${again.text})`, again.state === "live", JSON.stringify(again));
  await clickListen(pages[0], false);
  await settled(pages[0]);
  execFileSync(RELAY, ["stop", "--dir", serverDir], { stdio: "inherit" });
  serverRunning = false;
  const gone = await second.waitForFunction(() => document.body.dataset.shareState === "failed", null, { timeout: 10000 }).then(() => true, () => false);
  const goneText = await second.evaluate(() => document.getElementById("share-state").textContent);
  steps.check(`the server stopped: the sharing page says so (${goneText})`, gone && /server went away/.test(goneText));
  const listenerGone = await settled(pages[0]).then(() => pages[0].waitForFunction(() => document.body.dataset.state === "failed", null, { timeout: 10000 })).then(() => true, () => false);
  steps.check("the server stopped: a listener says so", listenerGone && /server went away/.test((await stateOf(pages[0])).text), JSON.stringify(await stateOf(pages[0])));
  await second.screenshot({ path: artifact("sharer-server-gone.png") });

  const problems = [...sharer.problems, ...second.problems, ...pages.flatMap((page) => page.problems)];
  steps.equal("no page raised an uncaught error or an unhandled rejection", problems, []);
  if (!existsSync(serverDir)) steps.check("the server's folder is kept for its log", false);
}

await runRoad(steps, (2 * seconds + 120) * 1000, road);
