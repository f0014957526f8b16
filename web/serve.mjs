// Serves the receiver page on the loopback address, because browsers run neither ES modules nor
// AudioWorklets from a file:// page. Only the files of this folder are served, by exact name.
//
//   node web/serve.mjs [port]     (port 0 or none: any free port; the address is printed)
//
// Also imported by the end-to-end tests: startServer() resolves to { server, url }.

import { createServer } from "node:http";
import { readdirSync, readFileSync } from "node:fs";
import { dirname, extname, join } from "node:path";
import { fileURLToPath } from "node:url";

const FOLDER = dirname(fileURLToPath(import.meta.url));
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8" };

export function startServer(port = 0) {
  const files = new Map();
  for (const name of readdirSync(FOLDER)) {
    const type = TYPES[extname(name)];
    if (type !== undefined) files.set(`/${name}`, { body: readFileSync(join(FOLDER, name)), type });
  }
  files.set("/", files.get("/index.html"));
  const server = createServer((request, response) => {
    const file = files.get(new URL(request.url, "http://127.0.0.1").pathname);
    if (request.method !== "GET" || file === undefined) {
      response.writeHead(404, { "content-type": "text/plain" }).end("not found\n");
      return;
    }
    response.writeHead(200, { "content-type": file.type, "cache-control": "no-store" }).end(file.body);
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => {
      resolve({ server, url: `http://127.0.0.1:${server.address().port}/` });
    });
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const port = Number.parseInt(process.argv[2] ?? "0", 10);
  const { url } = await startServer(Number.isNaN(port) ? 0 : port);
  console.log(url);
}
