// The system's Chromium, headless, driven by playwright-core (which never downloads a browser
// here: executablePath is always given). Playwright adds --no-sandbox itself.

import { accessSync, constants } from "node:fs";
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

/** Resolves to a playwright Browser, or throws with the reason. */
export async function launchChromium(executablePath) {
  const { chromium } = await import("playwright-core");
  // A fresh profile each time (playwright makes a temporary one per launch).
  return chromium.launch({ executablePath, headless: true, args: FLAGS, timeout: 30000 });
}

/** Opens the receiver page at `url`, with console errors collected into `page.problems`. */
export async function openReceiver(browser, url) {
  const page = await browser.newPage({ viewport: { width: 640, height: 560 } });
  page.problems = [];
  page.socketErrors = [];
  page.on("pageerror", (error) => page.problems.push(error.message));
  page.on("websocket", (ws) => ws.on("socketerror", (error) => page.socketErrors.push(error)));
  await page.goto(url);
  await page.waitForFunction(() => window.peloraReceiver !== undefined);
  return page;
}

/** Types the code as a person would and clicks Connect. */
export async function connectWith(page, typedCode) {
  await page.fill("#code", typedCode);
  await page.click("#connect");
}
