// The plug-in side of the tests: pelora-host running a bundle, and looks at its bridge that do
// not disturb it (the kernel's socket table; one raw handshake where a status code is needed).

import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { connect } from "node:net";
import { sleep } from "./x11.mjs";

export const BRIDGE_PORT = 39741;
const LISTEN_ENTRY = `0100007F:${BRIDGE_PORT.toString(16).toUpperCase()}`;

/** Whether something listens on 127.0.0.1:39741, read from /proc/net/tcp (no connection made). */
export function bridgeListening() {
  return readFileSync("/proc/net/tcp", "latin1")
    .split("\n")
    .some((line) => {
      const fields = line.trim().split(/\s+/);
      return fields[1] === LISTEN_ENTRY && fields[3] === "0A";
    });
}

/** Polls `predicate` every `stepMs` until true; resolves to the ms since `start`, or null after `ms`. */
export async function waitFor(predicate, ms, stepMs = 5, start = performance.now()) {
  for (;;) {
    if (await predicate()) return performance.now() - start;
    if (performance.now() - start > ms) return null;
    await sleep(stepMs);
  }
}

/** The status line the bridge answers a WebSocket upgrade for `path` with ("" if none). */
export function handshakeStatus(path, host = `127.0.0.1:${BRIDGE_PORT}`) {
  return new Promise((resolve) => {
    const socket = connect(BRIDGE_PORT, "127.0.0.1");
    let answer = "";
    const done = () => { socket.destroy(); resolve(answer.split("\r\n")[0]); };
    socket.setTimeout(2000, done);
    socket.on("connect", () => socket.write(
      `GET ${path} HTTP/1.1\r\nHost: ${host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
    socket.on("data", (d) => { answer += d.toString("latin1"); if (answer.includes("\r\n")) done(); });
    socket.on("error", done);
    socket.on("close", done);
  });
}

/** Starts pelora-host; its output is kept for failure reports. */
export function startHost(hostPath, args, env) {
  const child = spawn(hostPath, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  const host = { child, output: "", exited: null };
  child.stdout.on("data", (d) => { host.output += d; });
  child.stderr.on("data", (d) => { host.output += d; });
  child.on("exit", (code, signal) => { host.exited = { code, signal }; });
  host.stop = async () => {
    if (host.exited !== null) return host.exited;
    child.kill("SIGTERM");
    if ((await waitFor(() => host.exited !== null, 5000, 20)) === null) child.kill("SIGKILL");
    await waitFor(() => host.exited !== null, 2000, 20);
    return host.exited;
  };
  return host;
}
