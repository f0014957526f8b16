// Serves the receiver page, because browsers run neither ES modules nor AudioWorklets from a
// file:// page. Only the files of this folder are served, by exact name, on 127.0.0.1.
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
const FOLDER = dirname(fileURLToPath(import.meta.url));
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8" };

export function startServer(port = 0, { tls = null, hostname = "127.0.0.1" } = {}) {
  const files = new Map();
  for (const name of readdirSync(FOLDER)) {
    const type = TYPES[extname(name)];
    if (type !== undefined) files.set(`/${name}`, { body: readFileSync(join(FOLDER, name)), type });
  }
  files.set("/", files.get("/index.html"));
  const serve = (request, response) => {
    const file = files.get(new URL(request.url, "http://127.0.0.1").pathname);
    if (request.method !== "GET" || file === undefined) {
      response.writeHead(404, { "content-type": "text/plain" }).end("not found\n");
      return;
    }
    response.writeHead(200, { "content-type": file.type, "cache-control": "no-store" }).end(file.body);
  };
  const server = tls === null ? createHttpServer(serve) : createHttpsServer(tls, serve);
  const scheme = tls === null ? "http" : "https";
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => {
      resolve({ server, url: `${scheme}://${hostname}:${server.address().port}/` });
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
