// The receiver package's stream client against the real plug-in: pelora-host runs the built
// bundle with the editor open under Xvfb, and the test clicks "Получить код" as a user does.
// It checks what a web developer relies on beyond the reference page:
//   - React's StrictMode sequence in Chromium (create, close, create again in one task) makes
//     one connection only, and the second stream is admitted with the one code;
//   - in Node, with Node's own WebSocket (Node 20: --experimental-websocket), a port where
//     nothing listens and the plug-in's 403 end the stream as not admitted (Node 20 fires no
//     close event for either), a refused code stays good, and the right code streams;
//   - the close handshake: the plug-in echoes the code the page closes with, and answers a
//     close without a code with a close without one (1005 in the browser);
//   - how a receiver of a later format can ask without breaking anything: a query in the path
//     is ignored and the stream is format 1 (its first message binary, 4 + 8n bytes), while a
//     page that offers a subprotocol is failed by Chromium (the plug-in selects none) after the
//     plug-in admitted it, which spends the code;
//   - the reference page names the section with the code field as the editor's hint does.
//
//   node stream_client.test.mjs --host <pelora-host> --bundle <Pelora Send.vst3> --shim <libentropy shim>
//                               --out <folder for the signal>

import { readFileSync } from "node:fs";
import { openReceiver } from "./lib/browser.mjs";
import { bridgeListening, waitFor } from "./lib/plugin.mjs";
import { runNodeReceiver } from "./lib/node_stream.mjs";
import { writeCounterWav } from "./lib/signal.mjs";
import { openEditorOnXvfb, prepareRoad, serveToChromium } from "./lib/road_setup.mjs";
import { runRoad } from "./lib/steps.mjs";
import { differingPixels } from "./lib/x11.mjs";
import { EXPECTED_CODE, obtainCode } from "./lib/editor.mjs";

const SIGNAL_SECONDS = 40;
const FRAMES = 4800; // a tenth of a second at 48000 Hz

const { args, steps, chromiumPath, artifact } = prepareRoad();

await runRoad(steps, 120000, road);

// In the page, in one task: a stream made and closed, another made with the same code. Resolves
// to how each ended or opened, once the second has `frames` frames or has ended.
async function strictModeSequence({ code, frames }) {
  const { PeloraStream } = await import("/pelora-stream.js");
  const first = new PeloraStream(code);
  const firstEnd = new Promise((resolve) => first.addEventListener("end", (e) => resolve(e.detail)));
  first.close();
  const second = new PeloraStream(code);
  const seen = { opened: false, frames: 0, rates: [], end: null };
  await new Promise((resolve) => {
    second.addEventListener("open", () => { seen.opened = true; });
    second.addEventListener("audio", ({ detail }) => {
      if (!seen.rates.includes(detail.sampleRate)) seen.rates.push(detail.sampleRate);
      seen.frames += detail.frameCount;
      if (seen.frames >= frames) resolve();
    });
    second.addEventListener("end", (e) => { seen.end = e.detail; resolve(); });
  });
  window.strictModeSecond = second;
  return { first: await firstEnd, second: seen };
}

// In the page: a plain WebSocket admitted with `code`, closed with `closeCode` (none if null);
// resolves to the subprotocol selected and the close event reported.
async function closeHandshake({ url, closeCode }) {
  const socket = new WebSocket(url);
  await new Promise((resolve, reject) => { socket.onopen = resolve; socket.onclose = () => reject(new Error("not admitted")); });
  const closed = new Promise((resolve) => {
    socket.onclose = (e) => resolve({ protocol: socket.protocol, code: e.code, wasClean: e.wasClean });
  });
  if (closeCode === null) socket.close();
  else socket.close(closeCode);
  return closed;
}

// In the page: the first message of a WebSocket to `url`, then the socket is closed.
async function firstMessage({ url }) {
  const socket = new WebSocket(url);
  socket.binaryType = "arraybuffer";
  const seen = await new Promise((resolve, reject) => {
    socket.onmessage = ({ data }) => resolve({ binary: data instanceof ArrayBuffer, bytes: data.byteLength ?? data.length });
    socket.onclose = () => reject(new Error("closed before a message"));
  });
  socket.close(1000);
  return seen;
}

// The section the editor's hint sends the user to ("Введите код в разделе DAW" -> "DAW").
function hintedSection() {
  const texts = readFileSync(new URL("../../src/editor/editor_texts.hpp", import.meta.url), "utf8");
  return /HINT_ENTER_CODE = "[^"]*в разделе ([^"]+)"/.exec(texts)?.[1] ?? null;
}

async function road(cleanup) {
  const wav = artifact("counter.wav");
  writeCounterWav(wav, SIGNAL_SECONDS * 48000);
  steps.require("nothing listens on 127.0.0.1:39741 before the test", !bridgeListening());

  const { display, host, editor, ready } = await openEditorOnXvfb(cleanup, args, wav, null);
  const notAdmitted = { reason: "not-admitted", code: 1006 };
  const unheard = await runNodeReceiver(EXPECTED_CODE);
  steps.equal("Node: with no code issued (nothing listens) the stream ends as not admitted", unheard.end, notAdmitted);

  // A new code once the editor is back at "Готов к подключению" (pixel-identical to its first look).
  const newCode = async (what) => {
    const backMs = await waitFor(async () => !bridgeListening() && differingPixels(await display.capture(editor), ready) === 0, 5000, 20);
    steps.require(`the editor is ready again before ${what}`, backMs !== null);
    const code = await obtainCode(display, editor, ready);
    steps.require(`"Получить код" issues the known code for ${what}`, code === EXPECTED_CODE, `code ${code}, host output:\n${host.output}`);
    return code;
  };

  let code = await newCode("the StrictMode sequence");
  const wrong = String(Number(code) + 1);
  const refused = await runNodeReceiver(wrong);
  steps.equal("Node: the plug-in's 403 ends the stream as not admitted", refused.end, notAdmitted);
  steps.check("a refused code leaves the right one good: the bridge still listens", bridgeListening());

  const { url, browser } = await serveToChromium(cleanup, chromiumPath);
  const page = await openReceiver(browser, url);
  const section = await page.evaluate(() => {
    const around = document.getElementById("code").closest("section");
    return around?.querySelector("h2")?.textContent ?? null;
  });
  steps.check(`the page's section with the code field is named as the editor's hint says ("${section}")`,
    section !== null && section === hintedSection(), `hint names ${JSON.stringify(hintedSection())}`);
  const sockets = [];
  page.on("websocket", (ws) => sockets.push(ws.url()));
  const sequence = await page.evaluate(strictModeSequence, { code, frames: FRAMES });
  steps.equal("StrictMode: the stream closed in its own task ends as closed by the page", sequence.first, { reason: "closed-by-page", code: 1000 });
  steps.check(`StrictMode: the second stream is admitted with the one code and streams (${sequence.second.frames} frames)`,
    sequence.second.opened && sequence.second.end === null && sequence.second.frames >= FRAMES, JSON.stringify(sequence.second));
  steps.equal("StrictMode: every message names 48000 Hz", sequence.second.rates, [48000]);
  steps.equal("StrictMode: the page made one connection only", sockets, [`ws://127.0.0.1:39741/${code}`]);
  await page.evaluate(() => window.strictModeSecond.close());

  // The close handshake: [what the page closes with, what the browser then reports].
  for (const [closeCode, reported] of [[1000, 1000], [4000, 4000], [null, 1005]]) {
    code = await newCode(`a close with ${closeCode ?? "no code"}`);
    const closed = await page.evaluate(closeHandshake, { url: `ws://127.0.0.1:39741/${code}`, closeCode });
    steps.equal(`the page closes with ${closeCode ?? "no code"}: the browser reports a clean close with ${reported}`,
      closed, { protocol: "", code: reported, wasClean: true });
  }
  code = await newCode("a path with a query");
  const queried = await page.evaluate(firstMessage, { url: `ws://127.0.0.1:39741/${code}?format=2` });
  steps.check(`a query in the path is ignored: the first message is binary, ${queried.bytes} bytes (4 + 8n)`,
    queried.binary && queried.bytes >= 4 && (queried.bytes - 4) % 8 === 0, JSON.stringify(queried));
  code = await newCode("a page that offers a subprotocol");
  const offered = await page.evaluate(async ({ url }) => {
    const socket = new WebSocket(url, ["pelora-send.2"]);
    return new Promise((resolve) => { socket.onopen = () => resolve("open"); socket.onclose = (e) => resolve(e.code); });
  }, { url: `ws://127.0.0.1:39741/${code}` });
  steps.equal("Chromium fails a connection whose offered subprotocol the plug-in does not select", offered, 1006);
  steps.check("... after the plug-in admitted it: the code is spent", (await waitFor(() => !bridgeListening(), 3000)) !== null);

  code = await newCode("Node");
  const streamed = await runNodeReceiver(code, { frames: FRAMES });
  steps.check(`Node: the right code is admitted and streams (${streamed.frames} frames) until the client closes`,
    streamed.opened && streamed.frames >= FRAMES && streamed.end?.reason === "closed-by-page", JSON.stringify(streamed));
  steps.equal("Node: every message names 48000 Hz", streamed.rates, [48000]);
  steps.equal("the host is still running", host.exited, null);
  steps.equal("no uncaught error or unhandled rejection on the page", page.problems, []);
}
