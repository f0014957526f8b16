// The whole road in a real browser: pelora-host plays a counter signal through the built bundle
// under Xvfb with the editor open; the test clicks "Получить код" with XTest, types the code into
// the receiver page in headless Chromium, and checks what a user and a web developer rely on:
// the samples arrive bit for bit and in order at 48000 Hz, a wrong code is refused with 403,
// closing the page returns the editor to "Готов к подключению" at once, the spent code is
// refused afterwards, "Остановить" ends a stream with the page saying so and its live figures
// cleared, a port held by another program shows "Порт занят" until it is free, and no page ever
// raises an uncaught error or an unhandled rejection.
//
//   node e2e.test.mjs --host <pelora-host> --bundle <Pelora Send.vst3> --shim <libentropy shim>
//                     --out <folder for screenshots and the signal>

import { execFileSync } from "node:child_process";
import { createServer } from "node:net";
import { connectWith, nextRender, openReceiver, settledState, shownFigures, shownMeters } from "./lib/browser.mjs";
import { BRIDGE_PORT, bridgeListening, handshakeStatus, waitFor } from "./lib/plugin.mjs";
import { COUNTER_SCALE, installCounterCheck, writeCounterWav } from "./lib/signal.mjs";
import { openEditorOnXvfb, prepareRoad, serveToChromium } from "./lib/road_setup.mjs";
import { runRoad } from "./lib/steps.mjs";
import { differingPixels } from "./lib/x11.mjs";
import { EXPECTED_CODE, findButton, obtainCode, showsAnotherPicture, showsPicture } from "./lib/editor.mjs";

const SIGNAL_SECONDS = 40;
const STREAM_FRAMES = 2 * 48000; // at least two seconds of audio through the browser
const SETTLING_TRIM_MS = 20; // the most the player may trim from the stream's start

const { args, steps, chromiumPath, artifact } = prepareRoad();

await runRoad(steps, 150000, road);

// Another program holds 127.0.0.1:39741 when the user clicks "Получить код": the editor shows
// "Порт занят" instead of the code, and the code as soon as the port is free.
async function portTakenByAnother(display, editor, ready, withCode) {
  // A program that holds a port need not wait for its callers to hang up when it lets the port
  // go: close() alone would wait for every connection the holder accepted.
  const holder = createServer();
  const accepted = new Set();
  holder.on("connection", (socket) => {
    accepted.add(socket);
    console.log(`note: the port holder accepted a connection from port ${socket.remotePort}:\n${socketTable()}`);
  });
  await new Promise((resolve, reject) => holder.once("error", reject).listen(BRIDGE_PORT, "127.0.0.1", resolve));
  const button = findButton(ready);
  await display.click(editor, button.x, button.y);
  // The code is issued at once and shown until the bridge finds the port taken: then the editor
  // shows a third picture, neither the code nor "Готов к подключению".
  const busyMs = await showsAnotherPicture(display, editor, [ready, withCode], 3000);
  await display.savePng(editor, artifact("editor-port-busy.png"));
  steps.check(`with the port taken, the editor does not show the code (another picture after ${busyMs === null ? "never" : `${Math.round(busyMs)} ms`})`,
    busyMs !== null);
  const freedAt = performance.now();
  const closed = new Promise((resolve) => holder.close(resolve));
  for (const socket of accepted) socket.destroy();
  await closed;
  const shownMs = await showsPicture(display, editor, withCode, 3000, freedAt);
  steps.check(`the code appears (pixel-identical) ${shownMs === null ? "never" : `${Math.round(shownMs)} ms`} after the port is free`,
    shownMs !== null && shownMs < 1500);
  await display.click(editor, button.x, button.y); // "Остановить"
  steps.check("\"Остановить\" frees the port again", (await waitFor(() => !bridgeListening(), 1500)) !== null);
}

/** The machine's TCP sockets with their processes, for a note (empty where ss is missing). */
function socketTable() {
  try {
    return execFileSync("ss", ["-tanp"], { encoding: "utf8", timeout: 5000 });
  } catch {
    return "";
  }
}

async function road(cleanup) {
  const wav = artifact("counter.wav");
  writeCounterWav(wav, SIGNAL_SECONDS * 48000);

  steps.require("nothing listens on 127.0.0.1:39741 before the test", !bridgeListening());
  const { display, host, editor, ready } = await openEditorOnXvfb(cleanup, args, wav, artifact);
  steps.check("no code, no listener while the editor shows \"Готов к подключению\"", !bridgeListening());

  const code = await obtainCode(display, editor, ready);
  steps.require("\"Получить код\" issues the known code and the bridge listens", code === EXPECTED_CODE,
    `code ${code}, host output:\n${host.output}`);
  await display.savePng(editor, artifact("editor-code.png"));
  const withCode = await display.capture(editor);

  const wrong = String(Number(code) + 1);
  steps.equal("a wrong code is answered with 403", await handshakeStatus(`/${wrong}`), "HTTP/1.1 403 Forbidden");

  const { url, browser } = await serveToChromium(cleanup, chromiumPath);

  const pages = [];
  const open = async () => { const p = await openReceiver(browser, url); pages.push(p); return p; };
  const refused = await open();
  await connectWith(refused, `${wrong.slice(0, 4)} ${wrong.slice(4)}`);
  const refusal = await settledState(refused);
  steps.check("the page reports the wrong code as refused, not as blocked",
    refusal.state === "refused" && refusal.text.includes("did not accept this code"), JSON.stringify(refusal));
  steps.check("the browser saw the 403", refused.socketErrors.some((e) => e.includes("403")), JSON.stringify(refused.socketErrors));
  steps.equal("a wrong code makes exactly one upgrade request (no second attempt on a loopback page)",
    refused.sockets.length, 1);
  await nextRender(refused);
  steps.equal("a stream that never opened shows no figures", await shownFigures(refused), {
    rate: "–", fps: "–", "left-db": "–", "right-db": "–", gaps: "–", underruns: "–", dropped: "–", latency: "–", adjustment: "–",
  });
  await refused.close();

  const page = await open();
  await page.evaluate(installCounterCheck, { fileFrames: SIGNAL_SECONDS * 48000, scale: COUNTER_SCALE, keepTimes: false });
  await connectWith(page, `${code.slice(0, 4)} ${code.slice(4)}`);
  await page.waitForFunction(() => document.body.dataset.state === "streaming", null, { timeout: 10000 });
  await page.waitForFunction((n) => window.counterCheck.frames >= n, STREAM_FRAMES, { timeout: 20000 });
  await nextRender(page);
  await page.screenshot({ path: artifact("receiver.png") });
  await display.savePng(editor, artifact("editor-on-air.png"));

  const check = await page.evaluate(() => window.counterCheck);
  steps.check(`${check.frames} frames received bit for bit, consecutive, from frame ${check.firstIndex}`,
    check.mismatches === 0 && check.frames >= STREAM_FRAMES, JSON.stringify({ ...check, times: undefined }));
  steps.equal("every message names 48000 Hz", check.rates, [48000]);
  steps.equal("the page shows the rate", await page.textContent("#rate"), "48000 Hz");
  const live = await shownFigures(page);
  // The player may trim its queue as it settles on the stream's start (a few ms, crossfaded);
  // more than that would be a fault on a stream this short and steady.
  const droppedMs = live.dropped === "0" ? 0 : Number(/^\d+ frames \((\d+) ms\)$/.exec(live.dropped)?.[1] ?? NaN);
  steps.check("while on air the page shows its figures", /^\d+$/.test(live.fps) && live["left-db"].endsWith("dBFS") &&
    /^\d+\.\d ms \(\+ \d+\.\d ms output\)$/.test(live.latency) && /^[+−±]\d\.\d{3} % playback rate$/.test(live.adjustment) &&
    droppedMs <= SETTLING_TRIM_MS, JSON.stringify(live));

  const closedAt = performance.now();
  await page.close();
  const [portClosedMs, readyMs] = await Promise.all([
    waitFor(() => !bridgeListening(), 3000, 5, closedAt),
    waitFor(async () => differingPixels(await display.capture(editor), ready) === 0, 3000, 0, closedAt),
  ]);
  const sinceClose = (ms) => (ms === null ? "never" : `${Math.round(ms)} ms`);
  await display.savePng(editor, artifact("editor-after-close.png"));
  // The editor repaints at least every 120 ms and the bridge looks at the browser every 60 ms,
  // so about 150 ms is the expected time; the bound leaves room for a loaded machine.
  steps.check(`the code is spent and the port closed ${sinceClose(portClosedMs)} after the page closed`,
    portClosedMs !== null && portClosedMs < 1500);
  steps.check(`the editor shows "Готов к подключению" again (pixel-identical) ${sinceClose(readyMs)} after the page closed`,
    readyMs !== null && readyMs < 1500);

  const spent = await open();
  await connectWith(spent, `${code.slice(0, 4)} ${code.slice(4)}`);
  steps.equal("a second connection with the spent code is refused", (await settledState(spent)).state, "refused");
  await spent.close();

  // A new session, ended from the editor: the page tells the user the plug-in closed it, and
  // clears its level meters at its next refresh.
  steps.check("the editor shows \"Готов к подключению\" before the next click",
    (await showsPicture(display, editor, ready, 3000)) !== null);
  const again = await obtainCode(display, editor, ready);
  steps.require("a new code after the first session", again === EXPECTED_CODE);
  const stopped = await open();
  await stopped.evaluate(installCounterCheck, { fileFrames: SIGNAL_SECONDS * 48000, scale: COUNTER_SCALE, keepTimes: false });
  await stopped.evaluate(() => window.peloraReceiver.addEventListener("stream", ({ detail }) => {
    detail.addEventListener("end", () => { window.rendersAtEnd = window.peloraReceiver.renders; });
  }));
  await connectWith(stopped, again);
  await stopped.waitForFunction(() => window.counterCheck.frames > 4800, null, { timeout: 10000 });
  await nextRender(stopped);
  const onAir = await shownMeters(stopped);
  steps.check("while on air both level meters show the signal", onAir.every((m) => m.scale > 0 && m.text.endsWith("dBFS")),
    JSON.stringify(onAir));
  const stopButton = findButton(ready); // "Остановить" takes the place of "Получить код"
  await display.click(editor, stopButton.x, stopButton.y);
  await stopped.waitForFunction(() => document.body.dataset.state !== "streaming", null, { timeout: 5000 });
  const ended = await stopped.evaluate(() => ({ state: document.body.dataset.state, text: document.getElementById("state").textContent, ...window.counterCheck }));
  steps.check("\"Остановить\" ends the stream and the page says the plug-in closed it",
    ended.state === "ended" && ended.ended?.reason === "closed-by-plugin" && ended.text.includes("plug-in closed"),
    JSON.stringify({ state: ended.state, ended: ended.ended, text: ended.text }));
  steps.equal("the plug-in's close frame carries no status code", ended.ended?.code, 1005);
  steps.check("the stream was exact up to its end", ended.mismatches === 0, JSON.stringify(ended.firstMismatch));
  await stopped.waitForFunction(() => window.peloraReceiver.renders > window.rendersAtEnd, null, { timeout: 5000 });
  const meters = await shownMeters(stopped);
  steps.check("at the first refresh after the end both level meters are at zero",
    meters.every((m) => m.scale === 0 && m.text === "–"), JSON.stringify(meters));
  const after = await shownFigures(stopped);
  steps.check("after the end the levels, frames per second, latency and rate adjustment show \"–\" (the totals stay)",
    after.fps === "–" && after["left-db"] === "–" && after["right-db"] === "–" && after.latency === "–" && after.adjustment === "–" &&
    after.rate === "48000 Hz" && /^\d+$/.test(after.gaps), JSON.stringify(after));
  await stopped.screenshot({ path: artifact("receiver-ended.png") });
  steps.check("\"Остановить\" frees the port", (await waitFor(() => !bridgeListening(), 1500)) !== null);
  await portTakenByAnother(display, editor, ready, withCode);
  steps.equal("the host is still running", host.exited, null);
  const uncaught = pages.flatMap((p, i) => p.problems.map((problem) => `page ${i}: ${problem}`));
  steps.check(`no uncaught error or unhandled rejection on any of the ${pages.length} pages`, uncaught.length === 0, uncaught.join("\n"));
}
