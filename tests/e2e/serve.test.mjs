// web/serve.mjs as the demo runs it: a fixed port for the page, and another one only when that
// port is taken, said on stderr.
//
// The fixed port lies in the range the system picks client ports from: an earlier test's
// connection that used it as its own end holds it for the minute of TIME_WAIT. The test waits
// until it is free before it expects serve.mjs to get it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { createServer } from "node:net";
import { setTimeout as sleep } from "node:timers/promises";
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

const TCP_STATES = { "01": "ESTABLISHED", "06": "TIME_WAIT", "08": "CLOSE_WAIT", "0A": "LISTEN" };

/** The sockets of 127.0.0.1:`port` in the kernel's table, as "state local -> remote" lines. */
function holdersOf(port) {
  const hex = (p) => p.toString(16).toUpperCase().padStart(4, "0");
  const address = (field) => `${field.split(":")[0] === "0100007F" ? "127.0.0.1" : field.split(":")[0]}:${parseInt(field.split(":")[1], 16)}`;
  return readFileSync("/proc/net/tcp", "latin1").split("\n").slice(1)
    .map((line) => line.trim().split(/\s+/))
    .filter((fields) => fields[1]?.endsWith(`:${hex(port)}`))
    .map((fields) => `${TCP_STATES[fields[3]] ?? fields[3]} ${address(fields[1])} -> ${address(fields[2])}`);
}

/** Resolves once this process could take `port` itself (and has let it go again), within `ms`. */
async function untilFree(port, ms) {
  const start = Date.now();
  for (;;) {
    try {
      const server = await hold(port);
      await new Promise((resolve) => server.close(resolve));
      return;
    } catch (error) {
      if (error.code !== "EADDRINUSE") throw error;
      if (Date.now() - start > ms) throw new Error(`port ${port} still taken after ${ms} ms: ${holdersOf(port).join("; ")}`);
    }
    await sleep(200);
  }
}

test("the page is on its fixed port, and on another one, said so, when that one is taken", async () => {
  await untilFree(DEFAULT_PAGE_PORT, 70000);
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
