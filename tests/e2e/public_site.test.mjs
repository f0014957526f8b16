// The receiver page on a website, as a web developer's own "DAW" section would be: served over
// https from a name that is not this machine (a test-only server on 127.0.0.1 with a
// self-signed certificate made here with openssl, the name mapped to it inside Chromium, and
// Chromium told to treat that address as public). Chromium then applies its local network
// access checks to the page's WebSocket to ws://127.0.0.1:39741. The test checks that:
//   - with the permission granted, a wrong code is reported as refused (the plug-in's 403);
//     where the browser has no such permission, the page names both causes;
//   - without the permission, the right code is reported as blocked by the browser, and the
//     bridge never saw the request: the code is not spent and the editor never went on air;
//   - with the permission granted, the same code then streams bit for bit (at 44100 Hz, so the
//     page reopens its audio output at the stream's rate);
//   - as a user meets it, in Chromium with a window (on a second Xvfb): the browser asks, the
//     page says what the question is about, the test clicks "Allow", and the stream arrives
//     (the page connects once more itself when the plug-in had let the silent first attempt go);
//   - no page raises an uncaught error or an unhandled rejection.
//
//   node public_site.test.mjs --host <pelora-host> --bundle <Pelora Send.vst3> --shim <libentropy shim>
//                             --out <folder for screenshots, the certificate and the signal>

import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { VIEWPORT, connectWith, launchChromium, openReceiver, settledState } from "./lib/browser.mjs";
import { bridgeListening, handshakeStatus, waitFor } from "./lib/plugin.mjs";
import { COUNTER_SCALE, installCounterCheck, writeCounterWav } from "./lib/signal.mjs";
import { openEditorOnXvfb, prepareRoad } from "./lib/road_setup.mjs";
import { runRoad } from "./lib/steps.mjs";
import { Display, differingPixels, sleep, startXvfb } from "./lib/x11.mjs";
import { EXPECTED_CODE, obtainCode, showsAnotherPicture, showsPicture } from "./lib/editor.mjs";
import { startServer } from "../../web/serve.mjs";

// A name under the reserved .test domain: never resolved outside this browser.
const SITE = "daw.pelora-receiver.test";
const RATE = 44100;
// The light blue of the buttons in Chromium's permission bubble (and of its tab strip).
const BUBBLE_BUTTON = [211, 227, 253];
const SIGNAL_SECONDS = 40;
const STREAM_FRAMES = RATE; // one second of audio through the browser

const { args, steps, chromiumPath, artifact } = prepareRoad({ missing: missingOpenssl() });

await runRoad(steps, 120000, road);

function missingOpenssl() {
  try {
    execFileSync("openssl", ["version"], { stdio: "ignore" });
    return [];
  } catch {
    return ["openssl"];
  }
}

/** A key and a self-signed certificate for SITE, made for this run. */
function selfSignedCertificate() {
  const key = artifact("site-key.pem");
  const cert = artifact("site-cert.pem");
  execFileSync("openssl", [
    "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-keyout", key, "-out", cert,
    "-subj", `/CN=${SITE}`, "-addext", `subjectAltName=DNS:${SITE}`,
  ], { stdio: "ignore" });
  return { key: readFileSync(key), cert: readFileSync(cert) };
}

/**
 * Where the permission bubble's "Allow" button is on the screen, or null: the rightmost of the
 * buttons below the toolbar (the bubble shows "Block", then "Allow").
 */
function allowButton({ width, height, rgb }) {
  const columns = new Map(); // x -> [min y, max y] of button pixels
  for (let y = 100; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = 3 * (y * width + x);
      if (rgb[i] !== BUBBLE_BUTTON[0] || rgb[i + 1] !== BUBBLE_BUTTON[1] || rgb[i + 2] !== BUBBLE_BUTTON[2]) continue;
      const span = columns.get(x);
      if (span === undefined) columns.set(x, [y, y]);
      else span[1] = y;
    }
  }
  const xs = [...columns.keys()].sort((a, b) => a - b);
  if (xs.length === 0) return null;
  let first = xs.length - 1;
  while (first > 0 && xs[first] - xs[first - 1] <= 2) first--;
  const right = xs.slice(first);
  if (right.length < 20 || first === 0) return null; // two buttons, each some pixels wide
  const middle = right[Math.floor(right.length / 2)];
  const [top, bottom] = columns.get(middle);
  return { x: middle, y: Math.round((top + bottom) / 2) };
}

/** The user's road in a browser window: Connect, the browser asks, the user clicks "Allow". */
async function askedAndAllowed(cleanup, url, sitePort, pages) {
  const xvfb = await startXvfb();
  cleanup.push(() => xvfb.stop());
  const screen = new Display(xvfb.display);
  const windowed = await launchChromium(chromiumPath, [
    `--host-resolver-rules=MAP ${SITE} 127.0.0.1`,
    `--ip-address-space-overrides=127.0.0.1:${sitePort}=public`,
    "--window-position=0,0", "--window-size=900,700",
  ], xvfb.display);
  cleanup.push(() => windowed.close());
  const context = await windowed.newContext({ ignoreHTTPSErrors: true, viewport: VIEWPORT });
  const page = await openReceiver(context, url);
  pages.push(page);
  await page.evaluate(installCounterCheck, { fileFrames: SIGNAL_SECONDS * RATE, scale: COUNTER_SCALE, keepTimes: false });
  await page.evaluate(() => {
    window.attempts = 0;
    window.peloraReceiver.addEventListener("stream", () => { window.attempts++; });
  });
  await connectWith(page, EXPECTED_CODE);
  let button = null;
  await waitFor(async () => (button = allowButton(await screen.captureScreen())) !== null, 10000, 200);
  await screen.saveScreenPng(artifact("browser-asks.png"));
  steps.require("the browser asks whether the site may reach this device", button !== null);
  const asking = await page.evaluate(() => ({ state: document.body.dataset.state, text: document.getElementById("state").textContent }));
  steps.check("while the browser asks, the page says what the question is about",
    asking.state === "connecting" && asking.text.includes("access other apps and services on this device"), JSON.stringify(asking));
  await sleep(500); // a user takes a moment: longer than the plug-in waits for a silent connection
  await screen.clickScreen(button.x, button.y);
  await page.waitForFunction(() => document.body.dataset.state !== "connecting", null, { timeout: 10000 });
  await page.waitForFunction((n) => window.counterCheck.frames >= n, STREAM_FRAMES, { timeout: 20000 }).catch(() => {});
  const check = await page.evaluate(() => ({ ...window.counterCheck, attempts: window.attempts, state: document.body.dataset.state }));
  steps.check(`after "Allow" the stream arrives (${check.attempts} connection attempt(s) by the page): ` +
    `${check.frames} frames bit for bit`, check.state === "streaming" && check.mismatches === 0 && check.frames >= STREAM_FRAMES,
    JSON.stringify({ ...check, times: undefined, socketErrors: page.socketErrors, console: page.consoleErrors }));
  await page.close();
}

async function road(cleanup) {
  const wav = artifact("counter-44100.wav");
  writeCounterWav(wav, SIGNAL_SECONDS * RATE, RATE);

  steps.require("nothing listens on 127.0.0.1:39741 before the test", !bridgeListening());
  const { display, host, editor, ready } = await openEditorOnXvfb(cleanup, args, wav, null);
  const code = await obtainCode(display, editor, ready);
  steps.require("\"Получить код\" issues the known code and the bridge listens", code === EXPECTED_CODE,
    `code ${code}, host output:\n${host.output}`);
  steps.require("the editor shows the code", (await showsAnotherPicture(display, editor, [ready], 3000)) !== null);
  const waitingForBrowser = await display.capture(editor);

  const { server, url } = await startServer(0, { tls: selfSignedCertificate(), hostname: SITE });
  cleanup.push(() => server.close());
  const sitePort = server.address().port;
  const origin = new URL(url).origin;
  const browser = await launchChromium(chromiumPath, [
    `--host-resolver-rules=MAP ${SITE} 127.0.0.1`,
    `--ip-address-space-overrides=127.0.0.1:${sitePort}=public`,
  ]);
  cleanup.push(() => browser.close());
  // The certificate is our own: the page is still a secure context, as on a real https site.
  const newContext = () => browser.newContext({ ignoreHTTPSErrors: true, viewport: VIEWPORT });
  const pages = [];
  const open = async (context) => { const p = await openReceiver(context, url); pages.push(p); return p; };
  const permission = (page) => page.evaluate(async () => (await navigator.permissions.query({ name: "local-network-access" })).state);

  const allowed = await newContext();
  await allowed.grantPermissions(["local-network-access"], { origin });
  const refused = await open(allowed);
  steps.check(`the page is served from ${origin}, a secure context`, await refused.evaluate(() => isSecureContext));
  const wrong = String(Number(code) + 1);
  await connectWith(refused, wrong);
  const refusal = await settledState(refused);
  steps.check("with the permission granted, a wrong code is reported as refused by the plug-in",
    refusal.state === "refused" && refusal.text.includes("did not accept this code"), JSON.stringify(refusal));
  steps.check("the browser saw the plug-in's 403", refused.socketErrors.some((e) => e.includes("403")),
    JSON.stringify(refused.socketErrors));

  // A browser without the permission (Firefox, Safari): the page cannot tell, and names both.
  const withoutApi = await newContext();
  await withoutApi.addInitScript(() => {
    navigator.permissions.query = () => Promise.reject(new TypeError("no such permission"));
  });
  const unknown = await open(withoutApi);
  await connectWith(unknown, wrong);
  const guess = await settledState(unknown);
  steps.check("where the browser has no such permission, a failure names both a refused code and a blocked site",
    guess.state === "refused-or-blocked" && guess.text.includes("did not accept this code") &&
      guess.text.includes("does not let this site connect"), JSON.stringify(guess));
  await withoutApi.close();

  // The permission was "prompt" when the attempt began and is "granted" when it failed, as when
  // the user allows while the plug-in has let the silent first connection go: the page tries the
  // code once more, and only once. Here it reads so at every attempt, and the code is wrong, so
  // the second attempt fails the same way.
  const allowedMeanwhile = await newContext();
  await allowedMeanwhile.grantPermissions(["local-network-access"], { origin });
  await allowedMeanwhile.addInitScript(() => {
    const query = navigator.permissions.query.bind(navigator.permissions);
    let answered = 0;
    navigator.permissions.query = async (descriptor) => {
      const { state } = await query(descriptor); // an unknown name throws, as it would
      return { state: answered++ % 2 === 0 ? "prompt" : state }; // at each start, then at each end
    };
  });
  const retrying = await open(allowedMeanwhile);
  await connectWith(retrying, wrong);
  const retried = await settledState(retrying).catch(() => ({ state: "connecting", text: "still trying after 10 s" }));
  steps.check(`allowed during the attempt, a wrong code is tried exactly twice, then reported as refused (${retrying.sockets.length} attempts)`,
    retried.state === "refused" && retrying.sockets.length === 2, JSON.stringify({ ...retried, sockets: retrying.sockets }));
  steps.equal("granted from the start, a wrong code is tried once", refused.sockets.length, 1);
  await allowedMeanwhile.close();

  const unasked = await newContext();
  const blocked = await open(unasked);
  steps.equal("without a grant the permission is in the \"prompt\" state", await permission(blocked), "prompt");
  await connectWith(blocked, code);
  const block = await settledState(blocked);
  // Headless Chromium answers its own question with "no": the permission is then "denied", and
  // the page points the user to the site's settings.
  steps.equal("headless Chromium denied the permission itself", await permission(blocked), "denied");
  steps.check("without the permission the right code is reported as blocked by the browser, with what to do",
    block.state === "blocked" && block.text.includes("local network access is not allowed") &&
      block.text.includes("code is still good") && block.text.includes("site's settings"), JSON.stringify(block));
  steps.check("the browser blocked it by its local network access checks",
    [...blocked.consoleErrors, ...blocked.socketErrors].some((e) => e.includes("ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS")),
    JSON.stringify([...blocked.consoleErrors, ...blocked.socketErrors]));
  await blocked.screenshot({ path: artifact("receiver-blocked.png") });
  // The bridge answers a later request, so it has had its chance at anything the browser sent.
  steps.equal("a later request is answered (a wrong code: 403)", await handshakeStatus(`/${wrong}`), "HTTP/1.1 403 Forbidden");
  steps.check("the bridge still listens: the blocked request did not spend the code", bridgeListening());
  steps.equal("the editor still shows the code (never on air): pixels differing from before the attempt",
    differingPixels(await display.capture(editor), waitingForBrowser), 0);

  const listening = await open(allowed);
  steps.equal("with a grant the permission is \"granted\"", await permission(listening), "granted");
  await listening.evaluate(installCounterCheck, { fileFrames: SIGNAL_SECONDS * RATE, scale: COUNTER_SCALE, keepTimes: false });
  await connectWith(listening, code);
  await listening.waitForFunction(() => document.body.dataset.state === "streaming", null, { timeout: 10000 });
  await listening.waitForFunction((n) => window.counterCheck.frames >= n, STREAM_FRAMES, { timeout: 20000 });
  // The player reports its figures once the page has reopened its output at the stream's rate.
  await listening.waitForFunction(() => /^\d+\.\d ms/.test(document.getElementById("latency").textContent), null, { timeout: 10000 })
    .catch(() => {});
  const check = await listening.evaluate(() => window.counterCheck);
  steps.check(`once allowed, the same code streams: ${check.frames} frames bit for bit from frame ${check.firstIndex}`,
    check.mismatches === 0 && check.frames >= STREAM_FRAMES, JSON.stringify({ ...check, times: undefined }));
  steps.equal(`every message names ${RATE} Hz`, check.rates, [RATE]);
  steps.check("the page plays at the stream's rate", /^\d+\.\d ms/.test(await listening.textContent("#latency")),
    await listening.textContent("#latency"));
  await listening.close();
  await browser.close();

  steps.require("the code is spent once the page closed", (await waitFor(() => !bridgeListening(), 3000)) !== null);
  steps.require("the editor shows \"Готов к подключению\" again", (await showsPicture(display, editor, ready, 3000)) !== null);
  steps.require("a new code for the session in a browser window", (await obtainCode(display, editor, ready)) === EXPECTED_CODE);
  await askedAndAllowed(cleanup, url, sitePort, pages);

  steps.equal("the host is still running", host.exited, null);
  const uncaught = pages.flatMap((p, i) => p.problems.map((problem) => `page ${i}: ${problem}`));
  steps.check(`no uncaught error or unhandled rejection on any of the ${pages.length} pages`, uncaught.length === 0, uncaught.join("\n"));
}
