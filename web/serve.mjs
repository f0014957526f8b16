// Serves the receiver page, because browsers run neither ES modules nor AudioWorklets from a
// file:// page. Only the page's files (examples/receiver-page) and the package's modules beside
// this file are served, side by side at the root as the page imports them, by exact name, on
// 127.0.0.1, and only to requests that name this server as their Host (127.0.0.1 or localhost,
// with its port).
//
//   node web/serve.mjs          port 39740, or any free port when that one is taken (said so)
//   node web/serve.mjs <port>   that port only (0: any free port)
// The address is printed on the first line of the output.
//
// Also imported by the end-to-end tests: startServer() resolves to { server, url }; with
// `tls` ({ key, cert }) it serves https, as a website would, and `hostname` names the site in
// the url (the tests map it to 127.0.0.1 in the browser).

import { createServer as createHttpServer } from "node:http";
import { createServer as createHttpsServer } from "node:https";
import { readdirSync, readFileSync } from "node:fs";
import { dirname, extname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const DEFAULT_PAGE_PORT = 39740;
const PACKAGE = dirname(fileURLToPath(import.meta.url));
const FOLDERS = [PACKAGE, join(PACKAGE, "examples", "receiver-page")];
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8" };

// A request target this server can serve: a path, as RFC 3986 writes one, and a query. Anything
// else (a target that is not a path, a stray "[", a broken %-escape) is answered 400.
const ORIGIN_FORM = /^(?:\/(?:[A-Za-z0-9\-._~!$&'()*+,;=:@]|%[0-9A-Fa-f]{2})*)+(?:\?(?:[A-Za-z0-9\-._~!$&'()*+,;=:@/?]|%[0-9A-Fa-f]{2})*)?$/;
// A connection must send its whole request head within this time, or it is closed: a client that
// trickles its header lines (slowloris) holds a connection for no longer. Node checks the
// deadlines every CHECK_INTERVAL_MS.
export const HEADERS_TIMEOUT_MS = 5000;
const CHECK_INTERVAL_MS = 1000;

function answer(response, status, text, headers = {}) {
  response.writeHead(status, { "content-type": "text/plain; charset=utf-8", "content-length": Buffer.byteLength(text), ...headers });
  response.end(text);
}

export function startServer(port = 0, { tls = null, hostname = "127.0.0.1" } = {}) {
  const files = new Map();
  for (const folder of FOLDERS) {
    for (const name of readdirSync(folder)) {
      const type = TYPES[extname(name)];
      if (type !== undefined) files.set(`/${name}`, { body: readFileSync(join(folder, name)), type });
    }
  }
  files.set("/", files.get("/index.html"));
  // The names this server answers for, with its port: a page of another site whose name was
  // made to resolve to 127.0.0.1 (DNS rebinding) sends its own name, and is refused.
  let hosts = new Set();
  const serve = (request, response) => {
    const host = request.headers.host;
    if (request.rawHeaders.filter((_, i) => i % 2 === 0 && request.rawHeaders[i].toLowerCase() === "host").length !== 1) {
      answer(response, 400, "one Host field, please\n");
      return;
    }
    if (!hosts.has(host.toLowerCase())) {
      answer(response, 421, "this server serves the receiver page of this machine only\n");
      return;
    }
    if (!ORIGIN_FORM.test(request.url)) {
      answer(response, 400, "not a path\n");
      return;
    }
    if (request.method !== "GET" && request.method !== "HEAD") {
      answer(response, 405, "GET or HEAD only\n", { allow: "GET, HEAD" });
      return;
    }
    const file = files.get(request.url.split("?")[0]);
    if (file === undefined) {
      answer(response, 404, "not found\n");
      return;
    }
    // Node sends no body for HEAD; the headers are GET's.
    response.writeHead(200, { "content-type": file.type, "content-length": file.body.length, "cache-control": "no-store" });
    response.end(file.body);
  };
  const timeouts = { headersTimeout: HEADERS_TIMEOUT_MS, requestTimeout: 2 * HEADERS_TIMEOUT_MS, connectionsCheckingInterval: CHECK_INTERVAL_MS };
  const server = tls === null ? createHttpServer(timeouts, serve) : createHttpsServer({ ...tls, ...timeouts }, serve);
  // A connection idle for as long is closed without an answer. Node times a connection's first
  // head from its accept, so one that sends nothing is closed by whichever comes due first: this
  // idle timeout, or the deadline check, which answers 408 (after a stall of the event loop it is
  // often the check).
  server.timeout = HEADERS_TIMEOUT_MS;
  const scheme = tls === null ? "http" : "https";
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => {
      const bound = server.address().port;
      const names = [hostname, "127.0.0.1", "localhost"].map((name) => name.toLowerCase());
      hosts = new Set(names.map((name) => `${name}:${bound}`));
      // On the scheme's own port a browser leaves the port out.
      if (bound === (tls === null ? 80 : 443)) for (const name of names) hosts.add(name);
      resolve({ server, url: `${scheme}://${hostname}:${bound}/` });
    });
  });
}

async function main(portArgument) {
  if (portArgument !== undefined) {
    const port = Number(portArgument);
    if (!Number.isInteger(port) || port < 0 || port > 65535) {
      console.error(`serve.mjs: not a port number: ${portArgument}`);
      process.exit(2);
    }
    return startServer(port);
  }
  try {
    return await startServer(DEFAULT_PAGE_PORT);
  } catch (error) {
    if (error.code !== "EADDRINUSE") throw error;
    const fallback = await startServer(0);
    console.error(`serve.mjs: port ${DEFAULT_PAGE_PORT} is taken; the page is on port ${fallback.server.address().port} this time`);
    return fallback;
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { url } = await main(process.argv[2]);
  console.log(url);
}
