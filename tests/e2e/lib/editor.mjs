// The plug-in's editor as a user meets it: pelora-host shows it in a window, the user clicks
// "Получить код" and reads the code. The test cannot read, so the host runs with the entropy
// shim preloaded (entropy_shim.c) and the code is known in advance.

import { execFileSync } from "node:child_process";
import { startHost, bridgeListening, waitFor } from "./plugin.mjs";
import { differingPixels } from "./x11.mjs";

/** What entropy_shim.c makes new_session_code return. */
export const EXPECTED_CODE = "43456789";
const EDITOR_WINDOW = "Pelora Send";
const TOOLS = ["Xvfb", "xdotool", "xwd", "convert"];

export function missingTools() {
  return TOOLS.filter((tool) => {
    try {
      execFileSync("sh", ["-c", `command -v ${tool}`], { stdio: "ignore" });
      return false;
    } catch {
      return true;
    }
  });
}

/** The environment of a host process: the display, and the shim preloaded. */
export function hostEnv(display, shim) {
  const env = { ...display.env };
  env.LD_PRELOAD = [shim, process.env.LD_PRELOAD].filter(Boolean).join(":");
  // Sanitizer builds insist on coming first in the preload list; the shim defines one function.
  env.ASAN_OPTIONS = [process.env.ASAN_OPTIONS, "verify_asan_link_order=0"].filter(Boolean).join(":");
  return env;
}

/**
 * Starts the host on the bundle with `wav` as its input and the editor open; resolves to the
 * host, the editor's window and a capture of it in the ready state (pointer parked at 1,1).
 * `preload` and `extraEnv`: more libraries to preload into the host, and environment for them.
 */
export async function openEditor(display, args, wav, artifact, extraArgs = [], { preload = [], extraEnv = {} } = {}) {
  const env = hostEnv(display, args.shim);
  env.LD_PRELOAD = [env.LD_PRELOAD, ...preload].join(":");
  const host = startHost(args.host, [args.bundle, "--editor", "--input", wav, ...extraArgs], { ...env, ...extraEnv });
  let editor;
  try {
    editor = await display.findWindow(EDITOR_WINDOW, 20000);
  } catch (error) {
    await host.stop();
    throw new Error(`${error.message}; host output:\n${host.output}`);
  }
  await display.xdotool("mousemove", "--window", editor, "1", "1");
  // Painted: the button is there and two captures in a row agree (the host activates the
  // plug-in, which gives the editor its rate, before it opens the window).
  let ready = null;
  let last = null;
  await waitFor(async () => {
    const now = await display.capture(editor);
    if (last !== null && differingPixels(now, last) === 0 && findButton(now) !== null) ready = now;
    last = now;
    return ready !== null;
  }, 10000, 20);
  if (ready === null) {
    await host.stop();
    throw new Error(`the editor never showed a settled picture with its button; host output:\n${host.output}`);
  }
  if (artifact) await display.savePng(editor, artifact("editor-ready.png"));
  return { host, editor, ready };
}

/**
 * The button is the editor's last item: the lowest band of rows, in the window's middle column,
 * that differs from the background colour of the top-left corner.
 */
export function findButton(capture) {
  const { width, height, rgb } = capture;
  const x = Math.floor(width / 2);
  const pixel = (px, py) => rgb.readUIntBE(3 * (py * width + px), 3);
  const background = pixel(2, 2);
  let bottom = -1;
  for (let y = height - 1; y >= 0; y--) {
    const differs = pixel(x, y) !== background;
    if (differs && bottom < 0) bottom = y;
    if (!differs && bottom >= 0) {
      if (bottom - y >= 20) return { x, y: Math.round((bottom + y) / 2) };
      bottom = -1;
    }
  }
  return null;
}

/** Waits until the editor shows `picture` (pixel-identical): the ms since `start`, or null after `ms`. */
export function showsPicture(display, editor, picture, ms, start = performance.now()) {
  return waitFor(async () => differingPixels(await display.capture(editor), picture) === 0, ms, 0, start);
}

/** Waits until the editor shows a picture that is none of `pictures`, twice in a row (not one caught mid-change). */
export function showsAnotherPicture(display, editor, pictures, ms, start = performance.now()) {
  let last = null;
  return waitFor(async () => {
    const now = await display.capture(editor);
    const settled = last !== null && differingPixels(now, last) === 0;
    last = now;
    return settled && pictures.every((picture) => differingPixels(now, picture) > 0);
  }, ms, 0, start);
}

/** Clicks "Получить код" as a user does; resolves to the code once the bridge listens, or null. */
export async function obtainCode(display, editor, ready) {
  const button = findButton(ready);
  if (button === null) return null;
  await display.click(editor, button.x, button.y);
  const listenedMs = await waitFor(() => bridgeListening(), 2000);
  return listenedMs === null ? null : EXPECTED_CODE;
}
