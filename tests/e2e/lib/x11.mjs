// A private X display for the editor window, and the user's hands and eyes on it: XTest clicks
// through xdotool, screenshots through xwd and ImageMagick.

import { spawn, execFile } from "node:child_process";
import { promisify } from "node:util";
import { writeFile } from "node:fs/promises";

const run = promisify(execFile);

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/** Starts Xvfb on a free display number; resolves to { display, stop }. */
export function startXvfb() {
  return new Promise((resolve, reject) => {
    // -displayfd: Xvfb picks a free display itself and writes its number to fd 3 when ready.
    // -noreset: an X server resets when its last client leaves, and a connection made during
    // the reset fails ("cannot open the X display"); between the test's xdotool calls and the
    // host's own connection there is often no client for a moment.
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"], {
      stdio: ["ignore", "ignore", "pipe", "pipe"],
    });
    let number = "";
    let stderr = "";
    xvfb.stderr.on("data", (d) => { stderr += d; });
    xvfb.stdio[3].on("data", (d) => {
      number += d;
      if (number.includes("\n")) {
        resolve({ display: `:${number.trim()}`, stop: () => xvfb.kill("SIGTERM") });
      }
    });
    xvfb.on("error", reject);
    xvfb.on("exit", (code) => reject(new Error(`Xvfb exited (${code}): ${stderr.slice(-500)}`)));
  });
}

export class Display {
  constructor(display) {
    this.env = { ...process.env, DISPLAY: display };
  }

  async xdotool(...args) {
    const { stdout } = await run("xdotool", args, { env: this.env, timeout: 10000 });
    return stdout.trim();
  }

  /** The first visible window whose name matches `pattern`, waiting up to `ms`. */
  async findWindow(pattern, ms = 15000) {
    const deadline = Date.now() + ms;
    for (;;) {
      try {
        const ids = await this.xdotool("search", "--onlyvisible", "--name", pattern);
        if (ids !== "") return ids.split("\n")[0];
      } catch { /* none yet: xdotool exits 1 */ }
      if (Date.now() > deadline) throw new Error(`no window named ${pattern} within ${ms} ms`);
      await sleep(100);
    }
  }

  async geometry(window) {
    const out = await this.xdotool("getwindowgeometry", "--shell", window);
    const value = (key) => Number(new RegExp(`${key}=(\\d+)`).exec(out)[1]);
    return { x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
  }

  /** A primary-button click at (x, y) inside `window`, then the pointer moved off to (1, 1). */
  async click(window, x, y) {
    await this.xdotool("mousemove", "--window", window, String(x), String(y));
    await sleep(50);
    await this.xdotool("click", "1");
    await sleep(50);
    await this.xdotool("mousemove", "--window", window, "1", "1");
  }

  /** The window's pixels: { width, height, rgb: Buffer } */
  async capture(window) {
    const xwd = await run("sh", ["-c", `xwd -silent -id ${window} | convert xwd:- -depth 8 rgb:-`], {
      env: this.env, encoding: "buffer", maxBuffer: 64 << 20, timeout: 10000,
    });
    const { width, height } = await this.geometry(window);
    return { width, height, rgb: xwd.stdout };
  }

  /** The whole screen's pixels: { width, height, rgb: Buffer } */
  async captureScreen() {
    const xwd = await run("sh", ["-c", "xwd -silent -root | convert xwd:- -depth 8 rgb:-"], {
      env: this.env, encoding: "buffer", maxBuffer: 64 << 20, timeout: 10000,
    });
    const [width, height] = (await this.xdotool("getdisplaygeometry")).split(" ").map(Number);
    return { width, height, rgb: xwd.stdout };
  }

  /** A primary-button click at (x, y) of the screen. */
  async clickScreen(x, y) {
    await this.xdotool("mousemove", String(x), String(y));
    await sleep(50);
    await this.xdotool("click", "1");
  }

  async saveScreenPng(path) {
    await run("sh", ["-c", `xwd -silent -root | convert xwd:- png:'${path}'`], { env: this.env, timeout: 10000 });
  }

  async savePng(window, path) {
    await run("sh", ["-c", `xwd -silent -id ${window} | convert xwd:- png:'${path}'`], { env: this.env, timeout: 10000 });
  }
}

/** Number of pixels that differ between two captures of the same size. */
export function differingPixels(a, b) {
  if (a.rgb.length !== b.rgb.length) return Infinity;
  let count = 0;
  for (let i = 0; i < a.rgb.length; i += 3) {
    if (a.rgb[i] !== b.rgb[i] || a.rgb[i + 1] !== b.rgb[i + 1] || a.rgb[i + 2] !== b.rgb[i + 2]) count++;
  }
  return count;
}

export async function saveRgbPng(capture, path) {
  const raw = `${path}.rgb`;
  await writeFile(raw, capture.rgb);
  await run("convert", ["-size", `${capture.width}x${capture.height}`, "-depth", "8", `rgb:${raw}`, path]);
}
