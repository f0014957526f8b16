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
import { connect, createServer } from "node:net";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import { DEFAULT_PAGE_PORT, HEADERS_TIMEOUT_MS } from "../../web/serve.mjs";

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

// serve.mjs in a child process on a port of its own, for requests written byte for byte.
async function servingChild() {
  const child = spawn(process.execPath, [SERVE, "0"], { stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on("exit", (status, signal) => resolve({ status, signal, stderr })));
  const url = await new Promise((resolve, reject) => {
    let stdout = "";
    child.stdout.on("data", (d) => {
      stdout += d;
      if (stdout.includes("\n")) resolve(new URL(stdout.trim()));
    });
    exited.then((end) => reject(new Error(`serve.mjs ended before it printed its address: ${JSON.stringify(end)}`)));
  });
  return { child, exited, port: Number(url.port), host: `127.0.0.1:${url.port}` };
}

/** Runs `use(server)` against a serving child, which is stopped afterwards whatever happened. */
async function withServingChild(use) {
  const server = await servingChild();
  try {
    await use(server);
    assert.equal(server.child.exitCode, null, "serve.mjs is still running");
  } finally {
    server.child.kill();
    await server.exited;
  }
}

/**
 * Writes `request` on a new connection and resolves, once the server has closed it, to
 * { status, headers, body, rest } of the first response (`rest`: the bytes after its head).
 */
function exchange(port, request) {
  return new Promise((resolve, reject) => {
    const socket = connect(port, "127.0.0.1", () => socket.end(request));
    const chunks = [];
    socket.on("data", (d) => chunks.push(d));
    socket.on("error", reject);
    socket.on("close", () => {
      const text = Buffer.concat(chunks).toString("latin1");
      const headEnd = text.indexOf("\r\n\r\n");
      const lines = text.slice(0, headEnd < 0 ? text.length : headEnd).split("\r\n");
      const status = Number(/^HTTP\/1\.1 (\d{3}) /.exec(lines[0])?.[1] ?? NaN);
      const headers = Object.fromEntries(lines.slice(1).map((l) => [l.slice(0, l.indexOf(":")).toLowerCase(), l.slice(l.indexOf(":") + 1).trim()]));
      resolve({ status, headers, rest: headEnd < 0 ? "" : text.slice(headEnd + 4), raw: text });
    });
  });
}

const get = (target, host, method = "GET") => `${method} ${target} HTTP/1.1\r\nHost: ${host}\r\nConnection: close\r\n\r\n`;

test("every request target gets an answer, 400 for one that is not a path, and the server keeps serving", async () => {
  await withServingChild(async (server) => {
    const cases = [
      ["//[", 400], ["http://[", 400], ["http://a:99999/", 400], ["http://%zz/", 400], ["/%zz", 400],
      ["*", 400], [`http://${server.host}/`, 400], ["/[", 400],
      ["/", 200], ["/index.html", 200], ["/index.html?latency=60", 200], ["/pelora-stream.js", 200],
      ["/nothing-here.js", 404], ["/../serve.mjs", 404], ["/serve.mjs", 404], ["/%69ndex.html", 404],
    ];
    for (const [target, status] of cases) {
      const response = await exchange(server.port, get(target, server.host));
      assert.equal(response.status, status, `${target}: ${response.raw.slice(0, 200)}`);
    }
  });
});

test("only requests for this server's own Host are served: 421 for another name, 400 without one or with two", async () => {
  await withServingChild(async (server) => {
    const host = (value) => `GET / HTTP/1.1\r\nHost: ${value}\r\nConnection: close\r\n\r\n`;
    const cases = [
      [host(server.host), 200],
      [host(`localhost:${server.port}`), 200],
      [host(`LocalHost:${server.port}`), 200],
      [host("evil.example"), 421],
      [host(`evil.example:${server.port}`), 421],
      [host("127.0.0.1"), 421],
      [host(`127.0.0.1:${server.port + 1}`), 421],
      [host(`127.0.0.2:${server.port}`), 421],
      ["GET / HTTP/1.1\r\nConnection: close\r\n\r\n", 400],
      ["GET / HTTP/1.0\r\n\r\n", 400],
      [`GET / HTTP/1.1\r\nHost: ${server.host}\r\nHost: evil.example\r\nConnection: close\r\n\r\n`, 400],
      [`GET / HTTP/1.1\r\nHost: evil.example\r\nHost: ${server.host}\r\nConnection: close\r\n\r\n`, 400],
    ];
    for (const [request, status] of cases) {
      const response = await exchange(server.port, request);
      assert.equal(response.status, status, JSON.stringify(request));
      if (status !== 200) assert.ok(!response.rest.includes("<html") && !response.rest.includes("<!doctype"), "no page for a refused request");
    }
  });
});

test("HEAD gets GET's status and headers without the body; other methods get 405", async () => {
  await withServingChild(async (server) => {
    for (const target of ["/", "/receiver.js", "/nothing-here.js"]) {
      const got = await exchange(server.port, get(target, server.host));
      const head = await exchange(server.port, get(target, server.host, "HEAD"));
      assert.equal(head.status, got.status, target);
      for (const field of ["content-type", "content-length", "cache-control"]) assert.equal(head.headers[field], got.headers[field], `${target}: ${field}`);
      assert.equal(Number(got.headers["content-length"]), Buffer.byteLength(got.rest, "latin1"), `${target}: GET's body is its length`);
      assert.equal(head.rest, "", `${target}: HEAD has no body`);
    }
    const post = await exchange(server.port, `POST / HTTP/1.1\r\nHost: ${server.host}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n`);
    assert.equal(post.status, 405);
    assert.equal(post.headers.allow, "GET, HEAD");
  });
});

test("a connection that trickles its request head, or sends nothing, is closed after a bounded time", async () => {
  await withServingChild(async (server) => {
    // Timed from the moment the connection stands, the first the server could see of it (its
    // deadlines count from its accept, which comes no earlier).
    // Whatever the server answers is read: a socket leaves its 'end' (and so its close) unsaid
    // while an answer lies unread in it, and a client that never reads would hold a connection
    // the server has closed long ago.
    const held = (trickle) => new Promise((resolve, reject) => {
      const name = trickle ? "trickling" : "silent";
      let start = null;
      let timer = null;
      let limit = null;
      const answer = [];
      const socket = connect(server.port, "127.0.0.1");
      socket.on("connect", () => {
        start = Date.now();
        limit = setTimeout(() => {
          socket.destroy();
          reject(new Error(`${name} connection still open after ${4 * HEADERS_TIMEOUT_MS} ms; answered ${JSON.stringify(Buffer.concat(answer).toString("latin1"))}`));
        }, 4 * HEADERS_TIMEOUT_MS);
        if (!trickle) return;
        socket.write(`GET / HTTP/1.1\r\nHost: ${server.host}\r\n`);
        // One more header byte every 200 ms, never the blank line that ends the head.
        timer = setInterval(() => socket.write("X"), 200);
      });
      socket.on("data", (d) => {
        answer.push(d);
        clearInterval(timer); // answered: no more bytes for a connection the server has ended
      });
      socket.on("error", () => {}); // a reset is a close too
      socket.on("close", () => {
        clearInterval(timer);
        clearTimeout(limit);
        if (start === null) reject(new Error(`the ${name} connection was never made`));
        else resolve({ ms: Date.now() - start, answer: Buffer.concat(answer).toString("latin1") });
      });
    });
    const [trickling, silent] = await Promise.all([held(true), held(false)]);
    // The head's deadline, Node's check interval on top of it, and room for a busy machine.
    for (const [name, { ms }] of [["trickling", trickling], ["silent", silent]]) {
      assert.ok(ms <= 3 * HEADERS_TIMEOUT_MS, `${name} connection held ${ms} ms`);
    }
    // The head that never ends is answered 408; a connection that sends nothing gets that 408 or
    // no answer at all, as serve.mjs says.
    assert.match(trickling.answer, /^HTTP\/1\.1 408 /, "trickling connection's answer");
    assert.match(silent.answer, /^(?:HTTP\/1\.1 408 [^]*)?$/, "silent connection's answer");
    const after = await exchange(server.port, get("/", server.host));
    assert.equal(after.status, 200, "still serving");
  });
});
