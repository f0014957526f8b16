// web/serve.mjs as the demo runs it: a fixed port for the page, and another one only when that
// port is taken, said on stderr.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { fileURLToPath } from "node:url";
import { DEFAULT_PAGE_PORT } from "../../web/serve.mjs";

const SERVE = fileURLToPath(new URL("../../web/serve.mjs", import.meta.url));

/** Runs serve.mjs until it prints its address; resolves to { url, stderr } and stops it. */
function serveOnce(args = []) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [SERVE, ...args], { stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    const timer = setTimeout(() => { child.kill(); reject(new Error(`no address within 10 s: ${stderr}`)); }, 10000);
    child.stderr.on("data", (d) => { stderr += d; });
    child.stdout.on("data", (d) => {
      stdout += d;
      if (!stdout.includes("\n")) return;
      clearTimeout(timer);
      child.kill();
      child.on("exit", () => resolve({ url: new URL(stdout.trim()), stderr }));
    });
    child.on("error", reject);
  });
}

const hold = (port) => new Promise((resolve, reject) => {
  const server = createServer();
  server.once("error", reject);
  server.listen(port, "127.0.0.1", () => resolve(server));
});

test("the page is on its fixed port, and on another one, said so, when that one is taken", async () => {
  const free = await serveOnce();
  assert.equal(free.url.href, `http://127.0.0.1:${DEFAULT_PAGE_PORT}/`);
  assert.equal(free.stderr, "");

  const holder = await hold(DEFAULT_PAGE_PORT);
  try {
    const moved = await serveOnce();
    assert.notEqual(Number(moved.url.port), DEFAULT_PAGE_PORT);
    assert.equal(moved.stderr.trim(),
      `serve.mjs: port ${DEFAULT_PAGE_PORT} is taken; the page is on port ${moved.url.port} this time`);
  } finally {
    holder.close();
  }
});

test("a port given on the command line is taken as it is", async () => {
  const any = await serveOnce(["0"]);
  assert.notEqual(Number(any.url.port), 0);
  const refused = spawn(process.execPath, [SERVE, "port"], { stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  refused.stderr.on("data", (d) => { stderr += d; });
  const status = await new Promise((resolve) => refused.on("exit", resolve));
  assert.equal(status, 2);
  assert.equal(stderr.trim(), "serve.mjs: not a port number: port");
});
