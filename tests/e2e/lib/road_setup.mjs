// What every browser run against the plug-in does before its own steps: it reads its arguments,
// finds Chromium and the X tools or ends as skipped, makes its out folder, and on its road opens
// the editor in pelora-host under a private Xvfb, serves the receiver page and launches headless
// Chromium, each undone by the road's Cleanup.

import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { findChromium, launchChromium } from "./browser.mjs";
import { missingTools, openEditor } from "./editor.mjs";
import { SKIP, Steps, parseArgs } from "./steps.mjs";
import { Display, startXvfb } from "./x11.mjs";
import { startServer } from "../../../web/serve.mjs";

/**
 * The run's arguments, a Steps reporter, Chromium's path and `artifact(name)`, a path in --out.
 * When Chromium, an X tool or one of `missing` (the names of further tools this run lacks) is
 * not there, says so after `skipped` and exits with `skipStatus`.
 */
export function prepareRoad({ missing = [], skipped = "skipped", skipStatus = SKIP } = {}) {
  const args = parseArgs(process.argv.slice(2));
  const chromiumPath = findChromium();
  const lacking = [...(chromiumPath === null ? ["chromium"] : []), ...missingTools(), ...missing];
  if (lacking.length > 0) {
    console.log(`${skipped}: needs ${lacking.join(", ")}`);
    process.exit(skipStatus);
  }
  mkdirSync(args.out, { recursive: true });
  return { args, steps: new Steps(), chromiumPath, artifact: (name) => join(args.out, name) };
}

/**
 * Starts Xvfb and pelora-host on it with the editor open (openEditor's arguments after the
 * display), both stopped by `cleanup`; resolves to the display, the host, the editor's window
 * and its capture in the ready state.
 */
export async function openEditorOnXvfb(cleanup, ...openEditorArgs) {
  const xvfb = await startXvfb();
  cleanup.push(() => xvfb.stop());
  const display = new Display(xvfb.display);
  const { host, editor, ready } = await openEditor(display, ...openEditorArgs);
  cleanup.push(() => host.stop());
  return { display, host, editor, ready };
}

/**
 * Serves the receiver page on a free port and launches headless Chromium with `flags`, both
 * stopped by `cleanup`; resolves to the server, the page's url and the browser.
 */
export async function serveToChromium(cleanup, chromiumPath, flags = []) {
  const { server, url } = await startServer();
  cleanup.push(() => server.close());
  const browser = await launchChromium(chromiumPath, flags);
  cleanup.push(() => browser.close());
  return { server, url, browser };
}
