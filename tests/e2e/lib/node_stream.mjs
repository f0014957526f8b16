// Runs lib/node_receiver.mjs in a child Node with Node's own WebSocket and resolves to what it
// saw ({ opened, frames, rates, end }), or rejects with its output when it ends without a line.

import { spawn } from "node:child_process";
import { fileURLToPath } from "node:url";

const RECEIVER = fileURLToPath(new URL("./node_receiver.mjs", import.meta.url));

/**
 * `webSocketFlag`: false runs the child without --experimental-websocket. `stay`: the child
 * lives on after the end until its loop is empty; the result then also has its exit `status`
 * and `stderr`.
 */
export function runNodeReceiver(code, { frames, to, stay = false, webSocketFlag = true, timeoutMs = 20000 } = {}) {
  const argv = [...(webSocketFlag ? ["--experimental-websocket"] : []), "--no-warnings", RECEIVER, code];
  if (frames !== undefined) argv.push("--frames", String(frames));
  if (to !== undefined) argv.push("--to", to);
  if (stay) argv.push("--stay");
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, argv, { stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    const timer = setTimeout(() => child.kill(), timeoutMs);
    child.stdout.on("data", (d) => { stdout += d; });
    child.stderr.on("data", (d) => { stderr += d; });
    child.on("exit", (status, signal) => {
      clearTimeout(timer);
      const line = stdout.split("\n").find((l) => l.startsWith("{"));
      if (line !== undefined) resolve(stay ? { ...JSON.parse(line), status, stderr } : JSON.parse(line));
      else reject(Object.assign(new Error(`node receiver ended (${status ?? signal}) without a result:\n${stderr}`), { stderr, status }));
    });
  });
}
