// The relay's scale: one Janus (started by scripts/relay.sh), one sharing page in headless
// Chromium, then 50 and 200 listeners (werift peer connections in Node, in a few worker
// processes, in place of browsers), in each mode. For each count it gives Janus's CPU per
// listener (above its CPU with the sharer alone, measured in the same run: the baseline), the
// bitrate each listener receives, and the losses (Opus: RTP sequence gaps; lossless: messages
// short of what the sharer sent). A figure that cannot be (nothing received, a negative or
// non-finite value) fails the run.
//
//   private-network.sh --veth node --experimental-websocket scale.mjs --out <dir>
//                             [--counts 50,200] [--seconds 10] [--workers 4]
// Run inside tests/e2e/private-network.sh --veth (the server's address 10.39.74.1 is its own).

import { execFileSync, fork } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const HERE = dirname(fileURLToPath(import.meta.url));
const ROOT = join(HERE, "..", "..");
const ADDRESS = "10.39.74.1";
const SERVER = `ws://${ADDRESS}:39742`;
const ROOM = 3;
const SHARER_ID = 1;
const CLOCK_TICKS = 100; // Linux's USER_HZ, the unit of /proc/PID/stat's times

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, arg, i, all) => {
  if (arg.startsWith("--")) pairs.push([arg.slice(2), all[i + 1]?.startsWith("--") ? true : all[i + 1] ?? true]);
  return pairs;
}, []));


// --- a worker: `count` listeners, each with a WebSocket session of its own, as a browser has ---

async function worker() {
  const { RTCPeerConnection } = await import("werift");
  const listeners = [];
  const janus = async (ws, pending, body) => new Promise((resolve, reject) => {
    const transaction = Math.random().toString(36).slice(2);
    pending.set(transaction, { resolve, reject });
    ws.send(JSON.stringify({ ...body, transaction }));
  });
  async function listener(mode) {
    const ws = new WebSocket(SERVER, "janus-protocol");
    const pending = new Map();
    ws.onmessage = ({ data }) => {
      const m = JSON.parse(data);
      if (m.janus === "ack") return;
      const w = pending.get(m.transaction);
      if (w === undefined) return;
      pending.delete(m.transaction);
      if (m.janus === "error" || m.plugindata?.data?.error_code) w.reject(new Error(JSON.stringify(m.error ?? m.plugindata.data)));
      else w.resolve(m);
    };
    await new Promise((resolve, reject) => { ws.onopen = resolve; ws.onerror = reject; });
    const session_id = (await janus(ws, pending, { janus: "create" })).data.id;
    const handle_id = (await janus(ws, pending, { janus: "attach", session_id, plugin: "janus.plugin.videoroom" })).data.id;
    const keepalive = setInterval(() => ws.send(JSON.stringify({ janus: "keepalive", session_id, transaction: "k" })), 20000);
    const joined = await janus(ws, pending, {
      janus: "message", session_id, handle_id,
      body: { request: "join", ptype: "subscriber", room: ROOM, pin: args.pin, streams: [{ feed: SHARER_ID }] },
    });
    const pc = new RTCPeerConnection({});
    const stats = { bytes: 0, packets: 0, lost: 0, lastSeq: null, messages: 0 };
    pc.onTrack.subscribe((track) => {
      track.onReceiveRtp.subscribe((rtp) => {
        stats.bytes += rtp.payload.length;
        stats.packets++;
        const seq = rtp.header.sequenceNumber;
        if (stats.lastSeq !== null) stats.lost += Math.max(0, ((seq - stats.lastSeq + 65536) % 65536) - 1);
        stats.lastSeq = seq;
      });
    });
    pc.onDataChannel.subscribe((channel) => {
      channel.onMessage.subscribe((data) => {
        stats.bytes += data.length;
        stats.messages++;
      });
    });
    await pc.setRemoteDescription(joined.jsep);
    // VideoRoom forwards data only once a channel of the association is open: one of ours.
    if (mode === "lossless") pc.createDataChannel("pelora-listener");
    const answer = await pc.createAnswer();
    await pc.setLocalDescription(answer);
    await janus(ws, pending, { janus: "message", session_id, handle_id, body: { request: "start" }, jsep: { type: "answer", sdp: pc.localDescription.sdp } });
    const connected = new Promise((resolve) => {
      pc.connectionStateChange.subscribe((state) => { if (state === "connected") resolve(); });
    });
    listeners.push({ stats, close: () => { clearInterval(keepalive); pc.close(); ws.close(); } });
    return connected;
  }
  process.on("message", async (order) => {
    if (order.start) {
      const results = await Promise.allSettled(Array.from({ length: order.count }, () => listener(order.mode)));
      const failed = results.filter((r) => r.status === "rejected");
      process.send({ connected: order.count - failed.length, error: failed[0]?.reason?.message ?? null });
    } else if (order.sample) {
      process.send({ sample: listeners.map(({ stats }) => ({ bytes: stats.bytes, lost: stats.lost, packets: stats.packets, messages: stats.messages })) });
    } else if (order.stop) {
      for (const l of listeners) l.close();
      process.send({ stopped: true });
      setTimeout(() => process.exit(0), 200);
    }
  });
  process.send({ ready: true });
}

// --- the run ---

function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / CLOCK_TICKS; // utime, stime
}

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function ask(child, order, key) {
  return new Promise((resolve) => {
    const onMessage = (message) => {
      if (message[key] === undefined) return;
      child.off("message", onMessage);
      resolve(message);
    };
    child.on("message", onMessage);
    child.send(order);
  });
}

async function main() {
  const out = String(args.out ?? join(HERE, "artifacts"));
  const counts = String(args.counts ?? "50,200").split(",").map(Number);
  const seconds = Number(args.seconds ?? 10);
  const workers = Number(args.workers ?? 4);
  const dir = join(out, "server");
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(out, { recursive: true });
  execFileSync(join(ROOT, "scripts", "relay.sh"), ["start", "--address", ADDRESS, "--room", String(ROOM), "--dir", dir], { stdio: "inherit" });
  const janusPid = Number(readFileSync(join(dir, "janus.pid"), "utf8"));
  const pin = readFileSync(join(dir, "room.pin"), "utf8").trim();
  const secret = readFileSync(join(dir, "room.secret"), "utf8").trim();
  const { findChromium, launchChromium } = await import("../../tests/e2e/lib/browser.mjs");
  const { startServer } = await import("../../web/serve.mjs");
  const { server, url } = await startServer();
  const browser = await launchChromium(findChromium(), ["--autoplay-policy=no-user-gesture-required"]);
  const results = [];
  let failed = false;
  try {
    for (const mode of ["opus", "lossless"]) {
      const page = await (await browser.newContext()).newPage();
      await page.goto(url);
      // The sharer: two tones through a player-like graph (Opus), or messages of 480 frames
      // every 10 ms, as the stream's (lossless).
      await page.evaluate(async ({ server, room, pin, secret, mode }) => {
        const { RelayShare } = await import("./pelora-relay.js");
        const context = new AudioContext({ sampleRate: 48000 });
        const merger = context.createChannelMerger(2);
        [997, 1499].forEach((hz, channel) => {
          const osc = context.createOscillator();
          osc.frequency.value = hz;
          osc.connect(merger, 0, channel);
          osc.start();
        });
        const destination = context.createMediaStreamDestination();
        destination.channelCount = 2;
        merger.connect(destination);
        const share = await RelayShare.start({ server, room, pin, secret, mode, mediaStream: destination.stream });
        window.share = share;
        if (mode === "lossless") {
          let sent = 0;
          const start = performance.now();
          setInterval(() => {
            const due = Math.floor((performance.now() - start) / 10);
            for (; sent < due; sent++) {
              const samples = new Float32Array(960);
              for (let i = 0; i < 960; i++) samples[i] = Math.sin((sent * 480 + (i >> 1)) / 7);
              share.send({ sampleRate: 48000, samples });
            }
          }, 5);
        }
      }, { server: SERVER, room: ROOM, pin, secret, mode });
      await page.waitForFunction(() => window.share.state === "live", null, { timeout: 15000 });
      // The baseline: Janus with the sharer alone.
      const idleStart = cpuSeconds(janusPid);
      await wait(seconds * 1000);
      const idleCpu = (cpuSeconds(janusPid) - idleStart) / seconds;
      for (const count of counts) {
        const children = Array.from({ length: workers }, () =>
          fork(fileURLToPath(import.meta.url), ["--worker", "--pin", pin], { execArgv: ["--experimental-websocket", "--no-warnings"] }));
        await Promise.all(children.map((child) => new Promise((resolve) => child.once("message", resolve))));
        const shares = children.map((_, i) => Math.floor(count / workers) + (i < count % workers ? 1 : 0));
        const started = await Promise.all(children.map((child, i) => ask(child, { start: true, count: shares[i], mode }, "connected")));
        const connected = started.reduce((n, s) => n + s.connected, 0);
        const error = started.find((s) => s.error !== null)?.error ?? null;
        await wait(2000); // past the connections' start
        const sample = async () => (await Promise.all(children.map((child) => ask(child, { sample: true }, "sample")))).flatMap((s) => s.sample);
        const before = await sample();
        const sentBefore = await page.evaluate(() => window.share.sent);
        const cpuStart = cpuSeconds(janusPid);
        const t0 = performance.now();
        await wait(seconds * 1000);
        const after = await sample();
        const elapsed = (performance.now() - t0) / 1000;
        const cpu = (cpuSeconds(janusPid) - cpuStart) / elapsed;
        const sentAfter = await page.evaluate(() => window.share.sent);
        await Promise.all(children.map((child) => ask(child, { stop: true }, "stopped")));
        const perListener = after.map((a, i) => ({
          kbps: (8 * (a.bytes - before[i].bytes)) / elapsed / 1000,
          lost: mode === "opus" ? a.lost - before[i].lost : Math.max(0, (sentAfter - sentBefore) - (a.messages - before[i].messages)),
          of: mode === "opus" ? a.packets - before[i].packets + (a.lost - before[i].lost) : sentAfter - sentBefore,
        }));
        const kbps = perListener.map((p) => p.kbps).sort((a, b) => a - b);
        const lost = perListener.reduce((n, p) => n + p.lost, 0);
        const of = perListener.reduce((n, p) => n + p.of, 0);
        const result = {
          mode, listeners: count, connected, error,
          janusCpuPercent: 100 * cpu, baselineCpuPercent: 100 * idleCpu,
          cpuPercentPerListener: (100 * (cpu - idleCpu)) / Math.max(1, connected),
          kbpsPerListenerMedian: kbps[Math.floor(kbps.length / 2)] ?? NaN, kbpsPerListenerMin: kbps[0] ?? NaN,
          lost, of, lossPercent: of > 0 ? (100 * lost) / of : NaN,
        };
        results.push(result);
        console.log(`${mode}, ${count} listeners (${connected} connected${error ? `; first failure: ${error}` : ""}): ` +
          `Janus ${result.janusCpuPercent.toFixed(1)} % of a core (alone with the sharer ${result.baselineCpuPercent.toFixed(1)} %), ` +
          `${result.cpuPercentPerListener.toFixed(3)} % per listener; each listener ${result.kbpsPerListenerMedian.toFixed(0)} kbit/s ` +
          `(lowest ${result.kbpsPerListenerMin.toFixed(0)}); lost ${lost} of ${of} ${mode === "opus" ? "packets" : "messages"} (${result.lossPercent.toFixed(3)} %)`);
        const possible = connected > 0 && Number.isFinite(result.cpuPercentPerListener) && result.janusCpuPercent >= 0 &&
          result.kbpsPerListenerMin > 0 && Number.isFinite(result.lossPercent) && result.lossPercent >= 0;
        if (!possible) {
          console.log(`FAILED: an impossible figure for ${mode} at ${count} listeners`);
          failed = true;
        }
      }
      await page.context().close();
    }
  } finally {
    await browser.close();
    server.close();
    execFileSync(join(ROOT, "scripts", "relay.sh"), ["stop", "--dir", dir], { stdio: "inherit" });
  }
  writeFileSync(join(out, "relay-scale.json"), JSON.stringify(results, null, 2));
  process.exit(failed ? 1 : 0);
}

if (args.worker) await worker();
else await main();
