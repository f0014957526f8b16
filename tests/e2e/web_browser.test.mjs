// The receiver package in headless Chromium, against a stand-in for the plug-in's stream
// (lib/stand_in_bridge.mjs), as a web developer uses it:
//   - a message that is not audio ends the stream and its session;
//   - a worklet that does not load is an error the caller of PeloraPlayer.create gets;
//   - the React example, built with Vite and with esbuild as an app would be, plays the stream
//     after the click on Connect, and a worklet that does not load is said on the page;
//   - the player's MediaStream sent over a WebRTC call (two peer connections in one page)
//     arrives at the far end at the levels sent.
// The stand-in takes the plug-in's port 39741 for the built apps: run this in a network
// namespace of its own.

import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { BAD_MESSAGE_CLOSE_CODE, BRIDGE_ADDRESS, EndReason } from "../../web/pelora-stream.js";
import { startServer } from "../../web/serve.mjs";
import { findChromium, launchChromium } from "./lib/browser.mjs";
import { E2E, WEB, installPacked } from "./lib/packed_package.mjs";
import { audioMessage, serverFrame, startStandIn } from "./lib/stand_in_bridge.mjs";

const RATE = 48000;
const FRAMES_PER_MESSAGE = 480; // every 10 ms
// A tone per channel, as the level checks expect them: 1 kHz at 0.5 on the left, 500 Hz at
// 0.125 (12 dB lower) on the right.
const TONES = [{ hz: 1000, amplitude: 0.5 }, { hz: 500, amplitude: 0.125 }];
const EXPECTED_RMS = TONES.map((tone) => tone.amplitude / Math.SQRT2);
const db = (value) => 20 * Math.log10(value);

const chromiumPath = findChromium();
const skip = chromiumPath === null && "needs Chromium";
let browser = null;
let page = null; // the reference page, for modules of the package in the page's origin
let pageServer = null;

before(async () => {
  if (skip) return;
  // Host candidates by their addresses, not by mDNS names (the namespace has no multicast).
  browser = await launchChromium(chromiumPath, ["--disable-features=WebRtcHideLocalIpsWithMdns"]);
  ({ server: pageServer } = await startServer());
});

after(async () => {
  await browser?.close();
  pageServer?.close();
});

/** A new page of the reference page's origin, its uncaught errors in `page.problems`. */
async function packagePage() {
  const opened = await browser.newPage();
  opened.problems = [];
  opened.on("pageerror", (error) => opened.problems.push(error.message));
  await opened.goto(`http://127.0.0.1:${pageServer.address().port}/`);
  return opened;
}

// The rate the stand-in streams at, taken by each connection as it is admitted.
let standInRate = RATE;

/** A stand-in that streams the two tones from the moment a client is admitted, until it goes. */
function toneSession(connection) {
  const rate = standInRate;
  let frame = 0;
  const send = () => {
    const samples = new Float32Array(2 * FRAMES_PER_MESSAGE);
    for (let i = 0; i < FRAMES_PER_MESSAGE; i++, frame++) {
      TONES.forEach((tone, c) => { samples[2 * i + c] = tone.amplitude * Math.sin((2 * Math.PI * tone.hz * frame) / rate); });
    }
    connection.send(audioMessage(rate, samples));
  };
  // Paced by the clock, as a sender is (the player takes up its jitter); stopped when the client goes.
  const timer = setInterval(send, (1000 * FRAMES_PER_MESSAGE) / rate);
  connection.closed.then(() => clearInterval(timer));
}

test("in Chromium a message that is not audio closes the stream with a code it accepts, and the session ends", { skip, timeout: 30000 }, async () => {
  const cases = [
    ["a text message", serverFrame(0x1, Buffer.from("hello"))],
    ["a binary message of 7 bytes", serverFrame(0x2, Buffer.from([0x80, 0xbb, 0, 0, 1, 2, 3]))],
  ];
  page = await packagePage();
  try {
    for (const [name, bad] of cases) {
      let connection;
      const standIn = await startStandIn(0, (c) => {
        connection = c;
        c.send(audioMessage(RATE, [0.5, -0.5]));
        c.send(bad);
      });
      try {
        const seen = await page.evaluate(async ({ to, address }) => {
          const { PeloraStream } = await import("/pelora-stream.js");
          class ToStandIn extends WebSocket {
            constructor(url) {
              super(url.replace(address, to));
            }
          }
          const stream = new PeloraStream("43456789", { WebSocket: ToStandIn });
          let frames = 0;
          stream.addEventListener("audio", ({ detail }) => { frames += detail.frameCount; });
          const end = await new Promise((resolve) => stream.addEventListener("end", ({ detail }) => resolve(detail)));
          return { frames, end };
        }, { to: `127.0.0.1:${standIn.address().port}`, address: BRIDGE_ADDRESS });
        assert.deepEqual(seen, { frames: 1, end: { reason: EndReason.BAD_MESSAGE, code: BAD_MESSAGE_CLOSE_CODE } }, name);
        await connection.closed;
        assert.deepEqual(connection.closeFrames, [BAD_MESSAGE_CLOSE_CODE], `${name}: the close frame the stand-in received`);
      } finally {
        standIn.close();
      }
    }
    assert.deepEqual(page.problems, []);
  } finally {
    await page.close();
  }
});

test("a browser that navigates to a target that is not a path gets an answer, and the page server goes on", { skip, timeout: 30000 }, async () => {
  const tab = await browser.newPage();
  const base = `http://127.0.0.1:${pageServer.address().port}`;
  try {
    for (const target of ["//[", "/%zz", "//%zz/"]) {
      const response = await tab.goto(`${base}${target}`);
      assert.ok(response.status() === 400 || response.status() === 404, `${target} (${response.url()}): ${response.status()}`);
    }
    assert.equal((await tab.goto(`${base}/`)).status(), 200);
  } finally {
    await tab.close();
  }
});

test("a worklet that does not load rejects create() naming its address, and the same context loads it from the right one", { skip, timeout: 30000 }, async () => {
  const tab = await packagePage();
  try {
    const seen = await tab.evaluate(async () => {
      const { PeloraPlayer } = await import("/pelora-player.js");
      const context = new AudioContext({ sampleRate: 48000 });
      const failed = await PeloraPlayer.create(context, { workletUrl: "/no-such-worklet.js" }).then(() => null, (error) => ({
        isError: error instanceof Error, message: error.message, cause: error.cause?.name ?? null,
      }));
      const player = await PeloraPlayer.create(context).then((p) => p.node.numberOfOutputs, (error) => error.message);
      await context.close();
      return { failed, player };
    });
    assert.equal(seen.failed?.isError, true, JSON.stringify(seen));
    assert.match(seen.failed.message, /no-such-worklet\.js/);
    assert.equal(seen.failed.cause, "AbortError", "the browser's own error is the cause");
    assert.equal(seen.player, 1, "the player made after the failed load");
    assert.deepEqual(tab.problems, []);
  } finally {
    await tab.close();
  }
});

// The React example as an app: an entry that renders it (with the worklet's address when the
// page's query gives one), React from the tests' own packages, the package from its tarball.
const ENTRY = `import { createRoot } from "react-dom/client";
import { App } from "./react/App";
const workletUrl = new URLSearchParams(location.search).get("worklet");
createRoot(document.getElementById("root")!).render(workletUrl === null ? <App /> : <App workletUrl={workletUrl} />);
`;
const html = (script) => `<!doctype html><html><head><meta charset="utf-8"><title>Receiver</title></head><body><div id="root"></div>${script}</body></html>\n`;

function exampleApp() {
  const app = mkdtempSync(join(tmpdir(), "pelora-react-app-"));
  const installed = installPacked(app, ["react", "react-dom", "scheduler"]);
  mkdirSync(join(app, "src"));
  cpSync(join(WEB, "examples", "react"), join(app, "src", "react"), { recursive: true });
  writeFileSync(join(app, "src", "main.tsx"), ENTRY);
  return { app, worklet: join(installed, "receiver-worklet.js") };
}

/** Serves the files of `folder` on a free port of 127.0.0.1 (404 for anything else). */
async function serveFolder(folder) {
  const types = { ".html": "text/html", ".js": "text/javascript" };
  const server = createServer((request, response) => {
    const path = new URL(request.url, "http://127.0.0.1").pathname;
    try {
      const body = readFileSync(join(folder, path === "/" ? "index.html" : path));
      response.writeHead(200, { "content-type": types[extname(path === "/" ? "index.html" : path)] ?? "application/octet-stream" }).end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

// Each build: how a user makes it, whether the worklet's file is copied beside the bundle, the
// query that gives its address, and what the page must then do.
const BUILDS = [
  { name: "Vite, its default build", bundler: "vite", query: "", plays: true, otherRate: 44100 },
  { name: "Vite, its development server", bundler: "vite-dev", query: "", plays: true },
  { name: "esbuild, default format, the worklet copied and its address given", bundler: "esbuild", format: "iife", copy: true, query: "?worklet=receiver-worklet.js", plays: true },
  { name: "esbuild, ESM, the worklet copied beside the bundle", bundler: "esbuild", format: "esm", copy: true, query: "", plays: true },
  { name: "esbuild, ESM, the worklet not shipped", bundler: "esbuild", format: "esm", copy: false, query: "", plays: false },
  { name: "esbuild, default format, no address given", bundler: "esbuild", format: "iife", copy: false, query: "", plays: false },
];

const VITE = join(E2E, "node_modules", "vite", "dist", "node", "index.js");
const VITE_CONFIG = { logLevel: "error", configFile: false, oxc: { jsx: { runtime: "automatic" } } };

/** Builds the app as `build` says and serves it; resolves to { url, close }. */
async function bundleAndServe(build, app, worklet) {
  const out = join(app, "dist");
  rmSync(out, { recursive: true, force: true });
  if (build.bundler === "vite-dev") {
    writeFileSync(join(app, "index.html"), html('<script type="module" src="/src/main.tsx"></script>'));
    const { createServer: viteServer } = await import(VITE);
    const server = await viteServer({ root: app, ...VITE_CONFIG, server: { host: "127.0.0.1", port: 0, strictPort: false } });
    await server.listen();
    return { url: server.resolvedUrls.local[0], close: () => server.close() };
  }
  if (build.bundler === "vite") {
    writeFileSync(join(app, "index.html"), html('<script type="module" src="/src/main.tsx"></script>'));
    const { build: viteBuild } = await import(VITE);
    await viteBuild({ root: app, ...VITE_CONFIG, build: { outDir: out } });
  } else {
    const { build: esbuild } = await import(join(E2E, "node_modules", "esbuild", "lib", "main.js")).then((m) => m.default ?? m);
    await esbuild({
      entryPoints: [join(app, "src", "main.tsx")], bundle: true, outfile: join(out, "main.js"), format: build.format,
      jsx: "automatic", logLevel: "silent", absWorkingDir: app,
    });
    writeFileSync(join(out, "index.html"), html(build.format === "esm" ? '<script type="module" src="main.js"></script>' : '<script src="main.js"></script>'));
  }
  if (build.copy) cpSync(worklet, join(out, "receiver-worklet.js"));
  const { server, url } = await serveFolder(out);
  return { url, close: () => server.close() };
}

// Taps every connection to a context's speakers with an analyser per channel: what the page
// plays. Each context also notes whether it was made or resumed while the user's click (or the
// form's submit it causes) was being handled, where every browser lets its sound start.
function tapTheSpeakers() {
  const inClick = () => window.event?.isTrusted === true && ["click", "submit"].includes(window.event.type);
  const Native = window.AudioContext;
  window.AudioContext = class extends Native {
    constructor(...args) {
      super(...args);
      this.startedInClick = inClick();
    }
    resume() {
      this.startedInClick ||= inClick();
      return super.resume();
    }
  };
  window.speakerTaps = [];
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (destination, ...rest) {
    if (destination instanceof AudioDestinationNode) {
      const splitter = destination.context.createChannelSplitter(2);
      connect.call(this, splitter);
      window.speakerTaps.push([0, 1].map((channel) => {
        const analyser = destination.context.createAnalyser();
        analyser.fftSize = 4096;
        connect.call(splitter, analyser, channel);
        return analyser;
      }));
    }
    return connect.call(this, destination, ...rest);
  };
}

// The RMS of the latest tap's last 4096 frames, left and right.
function speakerLevels() {
  const analysers = window.speakerTaps.at(-1);
  if (analysers === undefined || analysers[0].context.state !== "running") return [0, 0];
  const buffer = new Float32Array(4096);
  return analysers.map((analyser) => {
    analyser.getFloatTimeDomainData(buffer);
    return Math.sqrt(buffer.reduce((sum, v) => sum + v * v, 0) / buffer.length);
  });
}

/** Waits until `levels()` in the page is within 1 dB of EXPECTED_RMS on both channels; rejects with the last levels. */
async function untilLevels(tab, levels, what, timeout = 15000) {
  const within = `(${levels})().every((v, c) => Math.abs(20 * Math.log10(v / ${JSON.stringify(EXPECTED_RMS)}[c])) < 1)`;
  try {
    await tab.waitForFunction(within, null, { timeout });
  } catch (error) {
    const last = await tab.evaluate(levels).catch(() => [NaN, NaN]);
    throw new Error(`${what}: left / right ${last.map((v) => db(v).toFixed(2)).join(" / ")} dB, sent ` +
      `${EXPECTED_RMS.map((v) => db(v).toFixed(2)).join(" / ")} dB (${error.message.split("\n")[0]})`);
  }
}

test("the React example built with Vite and with esbuild plays the stream, or says why not", { skip, timeout: 120000 }, async () => {
  const standIn = await startStandIn(Number(BRIDGE_ADDRESS.split(":")[1]), toneSession);
  const { app, worklet } = exampleApp();
  try {
    for (const build of BUILDS) {
      const served = await bundleAndServe(build, app, worklet);
      const url = served.url;
      const context = await browser.newContext();
      const tab = await context.newPage();
      const problems = [];
      tab.on("pageerror", (error) => problems.push(error.message));
      await tab.addInitScript(tapTheSpeakers);
      try {
        await tab.goto(`${url}${build.query}`);
        await tab.fill("input", "4345 6789");
        await tab.click("button[type=submit]");
        const status = () => tab.textContent("[role=status]");
        if (build.plays) {
          await untilLevels(tab, speakerLevels, `${build.name}: at the speakers`);
          assert.ok(await tab.evaluate(() => window.speakerTaps.at(-1)[0].context.startedInClick), `${build.name}: the playing context was started in the click`);
          assert.equal(await status(), `On air at ${RATE} Hz.`, build.name);
          // Disconnect says so; Connect with the same code connects again.
          await tab.click("text=Disconnect");
          await tab.waitForFunction(() => document.querySelector("[role=status]").textContent === "Disconnected.", null, { timeout: 5000 });
          await tab.click("button[type=submit]");
          await tab.waitForFunction(() => document.querySelector("[role=status]").textContent.startsWith("On air at"), null, { timeout: 5000 });
          if (build.otherRate !== undefined) {
            // A stream at another rate than the click's context plays through a context at its own.
            standInRate = build.otherRate;
            await tab.click("text=Disconnect");
            await tab.click("button[type=submit]");
            await tab.waitForFunction((text) => document.querySelector("[role=status]").textContent === text,
              `On air at ${build.otherRate} Hz.`, { timeout: 5000 });
            await untilLevels(tab, speakerLevels, `${build.name}: at the speakers, at ${build.otherRate} Hz`);
            assert.equal(await tab.evaluate(() => window.speakerTaps.at(-1)[0].context.sampleRate), build.otherRate, build.name);
          }
        } else {
          await tab.waitForFunction(() => document.querySelector("[role=status]").textContent.startsWith("Receiving, but the player did not start"), null, { timeout: 15000 });
          assert.match(await status(), /receiver-worklet\.js/, build.name);
        }
        assert.deepEqual(problems, [], build.name);
      } finally {
        standInRate = RATE;
        await context.close();
        await served.close();
      }
    }
  } finally {
    standIn.close();
    rmSync(app, { recursive: true, force: true });
  }
});

// In the page: the player's MediaStream, fed by a stream from the stand-in at `to`, sent from one
// peer connection to another in the same page (Opus in stereo); at the far end the received track
// goes into an analyser per channel. Kept in window.call.
async function startCall({ to, address }) {
  const { PeloraStream } = await import("/pelora-stream.js");
  const { PeloraPlayer } = await import("/pelora-player.js");
  const context = window.clickedContext;
  const player = await PeloraPlayer.create(context);
  class ToStandIn extends WebSocket {
    constructor(url) {
      super(url.replace(address, to));
    }
  }
  const stream = new PeloraStream("43456789", { WebSocket: ToStandIn });
  stream.addEventListener("audio", ({ detail }) => player.push(detail));

  const near = new RTCPeerConnection();
  const far = new RTCPeerConnection();
  near.onicecandidate = ({ candidate }) => candidate && far.addIceCandidate(candidate);
  far.onicecandidate = ({ candidate }) => candidate && near.addIceCandidate(candidate);
  const received = new Promise((resolve) => { far.ontrack = ({ streams }) => resolve(streams[0]); });
  near.addTrack(player.mediaStream.getAudioTracks()[0], player.mediaStream);
  // Opus is sent in mono unless both ends ask for stereo.
  const stereo = (description) => ({ type: description.type, sdp: description.sdp.replace(/(a=fmtp:\d+ .*minptime=\d+.*)/, "$1;stereo=1;sprop-stereo=1") });
  const offer = stereo(await near.createOffer());
  await near.setLocalDescription(offer);
  await far.setRemoteDescription(offer);
  const answer = stereo(await far.createAnswer());
  await far.setLocalDescription(answer);
  await near.setRemoteDescription(answer);
  const remote = await received;
  // Chromium renders a remote track into Web Audio only while a media element also plays it.
  const element = new Audio();
  element.muted = true;
  element.srcObject = remote;
  await element.play();
  const splitter = context.createChannelSplitter(2);
  context.createMediaStreamSource(remote).connect(splitter);
  const analysers = [0, 1].map((channel) => {
    const analyser = context.createAnalyser();
    analyser.fftSize = 4096;
    splitter.connect(analyser, channel);
    return analyser;
  });
  window.call = { player, stream, near, far, analysers, element };
  return near.getSenders()[0].getParameters().codecs?.[0]?.mimeType ?? null;
}

// The RMS of the far end's last 4096 frames, left and right.
function farLevels() {
  const buffer = new Float32Array(4096);
  return window.call.analysers.map((analyser) => {
    analyser.getFloatTimeDomainData(buffer);
    return Math.sqrt(buffer.reduce((sum, v) => sum + v * v, 0) / buffer.length);
  });
}

// WebRTC gathers no candidate on a loopback interface, nor on any without a default route. In a
// network namespace of this test's own (nothing but "lo" in it) a veth pair, an address on one
// end and a default route through it give the peer connections a host candidate; nothing leaves
// the namespace, as both ends of the pair are in it. Resolves to a function that removes them,
// or null (with the reason in `callNetwork.why`) where this is not such a namespace.
const CALL_LINK = "pelora-call0";
function callNetwork() {
  const links = readFileSync("/proc/net/dev", "latin1").split("\n").slice(2).map((l) => l.split(":")[0].trim()).filter(Boolean);
  if (links.join() !== "lo") {
    callNetwork.why = `a network namespace of its own (here: ${links.join(", ")})`;
    return null;
  }
  const ip = (...args) => execFileSync("ip", args, { stdio: ["ignore", "ignore", "pipe"] });
  try {
    ip("link", "add", CALL_LINK, "type", "veth", "peer", "name", `${CALL_LINK}p`);
    ip("addr", "add", "10.39.74.1/32", "dev", CALL_LINK);
    ip("link", "set", `${CALL_LINK}p`, "up");
    ip("link", "set", CALL_LINK, "up");
    ip("route", "add", "default", "dev", CALL_LINK);
  } catch (error) {
    callNetwork.why = `a veth pair in its namespace (${String(error.stderr ?? error.message).trim()})`;
    try { ip("link", "del", CALL_LINK); } catch { /* never made */ }
    return null;
  }
  return () => ip("link", "del", CALL_LINK); // its peer and the route go with it
}

test("the player's MediaStream sent over a WebRTC call arrives at the far end at the levels sent", { skip, timeout: 60000 }, async (t) => {
  const removeNetwork = callNetwork();
  if (removeNetwork === null) {
    t.skip(`needs ${callNetwork.why}`);
    return;
  }
  const standIn = await startStandIn(0, toneSession);
  const tab = await packagePage();
  try {
    // The context is made in a click, as a page makes it.
    await tab.evaluate(() => document.addEventListener("click", () => {
      window.clickedContext = new AudioContext({ sampleRate: 48000 });
    }, { once: true }));
    await tab.click("body");
    const codec = await tab.evaluate(startCall, { to: `127.0.0.1:${standIn.address().port}`, address: BRIDGE_ADDRESS });
    await tab.waitForFunction(() => window.call.near.connectionState === "connected", null, { timeout: 15000 });
    await untilLevels(tab, farLevels, `over the call (${codec})`);
    const levels = await tab.evaluate(farLevels);
    console.log(`far end of the call (${codec}): left / right ${levels.map((v) => db(v).toFixed(2)).join(" / ")} dB, ` +
      `sent ${EXPECTED_RMS.map((v) => db(v).toFixed(2)).join(" / ")} dB`);
    assert.deepEqual(tab.problems, []);
  } finally {
    await tab.close();
    standIn.close();
    removeNetwork();
  }
});
