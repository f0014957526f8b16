// The system's Chromium, headless, driven by playwright-core (which never downloads a browser
// here: executablePath is always given). Playwright adds --no-sandbox itself.

import { accessSync, chmodSync, constants, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, join } from "node:path";

const NAMES = ["chromium", "chromium-browser", "google-chrome"];
const FLAGS = [
  "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
  "--disable-component-update", "--disable-sync",
  "--disable-renderer-backgrounding", "--disable-background-timer-throttling", "--disable-backgrounding-occluded-windows",
];

/** The first Chromium on PATH, or null. */
export function findChromium() {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of NAMES) {
      const candidate = join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch { /* not here */ }
    }
  }
  return null;
}

export const VIEWPORT = { width: 640, height: 560 };

/**
 * Resolves to a playwright Browser, or throws with the reason. With `display` (an X display
 * such as ":5") the browser runs with its window there, as a user sees it: its own questions
 * (permission prompts) are shown instead of answered "no".
 */
export async function launchChromium(executablePath, extraFlags = [], display = null) {
  const { chromium } = await import("playwright-core");
  // A fresh profile each time (playwright makes a temporary one per launch).
  return chromium.launch({
    executablePath: asOrdinaryUser(executablePath), headless: display === null, args: [...FLAGS, ...extraFlags], timeout: 30000,
    ...(display === null ? {} : { env: { ...process.env, DISPLAY: display } }),
  });
}

/**
 * The browser as an ordinary user runs it. As root (CI, this machine's sessions), Chromium may
 * take a real-time policy (SCHED_RR) for its audio threads, which an ordinary user's browser is
 * refused: its AudioWorklet thread then ran for up to a second at a time on a busy two-core
 * machine and held every ordinary thread off its core (the bridge's thread among them, runnable
 * and waiting for all that time). Run as root, it is started through setpriv without
 * CAP_SYS_NICE; elsewhere, or without setpriv, as it is.
 */
function asOrdinaryUser(executablePath) {
  if (process.getuid?.() !== 0) return executablePath;
  const setpriv = ["/usr/bin/setpriv", "/bin/setpriv"].find((path) => {
    try {
      accessSync(path, constants.X_OK);
      return true;
    } catch {
      return false;
    }
  });
  if (setpriv === undefined) return executablePath;
  const dir = mkdtempSync(join(tmpdir(), "pelora-chromium-"));
  process.once("exit", () => rmSync(dir, { recursive: true, force: true }));
  const wrapper = join(dir, "chromium");
  const quoted = (text) => `'${text.replaceAll("'", "'\\''")}'`;
  writeFileSync(wrapper, `#!/bin/sh\nexec ${setpriv} --bounding-set -sys_nice --inh-caps -sys_nice -- ${quoted(executablePath)} "$@"\n`);
  chmodSync(wrapper, 0o755);
  return wrapper;
}

/**
 * Opens the receiver page at `url` in a Browser (a new context) or a BrowserContext. Uncaught
 * exceptions and unhandled rejections of the page are collected into `page.problems`, the
 * browser's WebSocket errors into `page.socketErrors`, console errors into `page.consoleErrors`,
 * the address of every WebSocket the page opened into `page.sockets`.
 */
export async function openReceiver(browserOrContext, url) {
  const page = "newContext" in browserOrContext
    ? await browserOrContext.newPage({ viewport: VIEWPORT })
    : await browserOrContext.newPage();
  page.problems = [];
  page.socketErrors = [];
  page.consoleErrors = [];
  page.sockets = [];
  page.on("pageerror", (error) => page.problems.push(error.message));
  page.on("websocket", (ws) => {
    page.sockets.push(ws.url());
    ws.on("socketerror", (error) => page.socketErrors.push(error));
  });
  page.on("console", (message) => { if (message.type() === "error") page.consoleErrors.push(message.text()); });
  await page.goto(url);
  await page.waitForFunction(() => window.peloraReceiver !== undefined);
  return page;
}

/** The page's state and status text once it has left "connecting" (within `ms`). */
export async function settledState(page, ms = 10000) {
  await page.waitForFunction(() => document.body.dataset.state !== "connecting", null, { timeout: ms });
  return page.evaluate(() => ({ state: document.body.dataset.state, text: document.getElementById("state").textContent }));
}

/** Resolves once the page has refreshed its figures again, from now on (within `ms`). */
export async function nextRender(page, ms = 5000) {
  const now = await page.evaluate(() => window.peloraReceiver.renders);
  await page.waitForFunction((n) => window.peloraReceiver.renders > n, now, { timeout: ms });
}

/** The two level meters as drawn: each bar's horizontal scale (0 to 1) and its figure. */
export function shownMeters(page) {
  return page.evaluate(() => ["left", "right"].map((channel) => ({
    scale: Number(/scaleX\(([^)]*)\)/.exec(document.getElementById(`${channel}-bar`).style.transform)?.[1] ?? NaN),
    text: document.getElementById(`${channel}-db`).textContent,
  })));
}

/** The figures of the page's table, by element id, as shown. */
export function shownFigures(page) {
  return page.evaluate(() => Object.fromEntries(
    ["rate", "fps", "left-db", "right-db", "gaps", "underruns", "dropped", "latency", "adjustment"]
      .map((id) => [id, document.getElementById(id).textContent])));
}

/** Types the code as a person would and clicks Connect. */
export async function connectWith(page, typedCode) {
  await page.fill("#code", typedCode);
  await page.click("#connect");
}
