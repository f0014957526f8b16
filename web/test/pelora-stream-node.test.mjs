// The stream client's life cycle, without a plug-in: React's StrictMode sequence (create, close,
// create in one task) makes one connection only, and in Node, with Node's own WebSocket, every
// way a stream can end is reported once. Servers here stand in for the plug-in on loopback
// ports of the test's own.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { createServer } from "node:http";
import { BAD_MESSAGE_CLOSE_CODE, PeloraStream, EndReason } from "../pelora-stream.js";
import { runNodeReceiver } from "../../tests/e2e/lib/node_stream.mjs";
import { audioMessage, serverFrame, startStandIn } from "../../tests/e2e/lib/stand_in_bridge.mjs";

const CODE = "43456789";
const NODE_MAJOR = Number(process.versions.node.split(".")[0]);

/** A WebSocket stand-in that only records what was made of it; `firstMade` resolves with the first. */
function recordingSocketClass() {
  const made = [];
  let madeOne;
  const firstMade = new Promise((resolve) => { madeOne = resolve; });
  class RecordingSocket {
    constructor(url) {
      this.url = url;
      this.closedWith = null;
      made.push(this);
      madeOne(this);
    }
    close(code) {
      this.closedWith = code;
    }
  }
  return { made, firstMade, RecordingSocket };
}


test("create, close and create again in one task: one connection, for the second stream", async () => {
  const { made, firstMade, RecordingSocket } = recordingSocketClass();
  const ends = [];
  const first = new PeloraStream(CODE, { WebSocket: RecordingSocket });
  first.addEventListener("end", (e) => ends.push(e.detail));
  first.close();
  const second = new PeloraStream(CODE, { WebSocket: RecordingSocket });
  assert.equal(made.length, 0, "no connection within the task that created the streams");
  await firstMade;
  // The streams connect in the order they were made: the first one's turn has come and gone.
  assert.deepEqual(made.map((s) => s.url), [`ws://127.0.0.1:39741/${CODE}`]);
  assert.deepEqual(ends, [{ reason: EndReason.CLOSED_BY_PAGE, code: 1000 }]);
  second.close();
  assert.equal(made[0].closedWith, 1000, "the one connection is the second stream's, closed with 1000");
});

test("without a WebSocket class the constructor says how to pass one in", () => {
  assert.throws(() => new PeloraStream(CODE, { WebSocket: null }),
    (error) => error instanceof TypeError && /--experimental-websocket/.test(error.message) && /\{ WebSocket \}/.test(error.message));
});

test("Node 20 without --experimental-websocket: the stream refuses at once and says why", { skip: NODE_MAJOR >= 22 && "Node 22 and later have a global WebSocket" }, async () => {
  await assert.rejects(runNodeReceiver(CODE, { webSocketFlag: false }), (error) => /--experimental-websocket/.test(error.stderr));
});

// A server on a port of its own that answers every upgrade as `answer(socket, key)` does.
async function upgradeServer(answer) {
  const server = createServer((request, response) => response.writeHead(404).end());
  server.on("upgrade", (request, socket) => answer(socket, request.headers["sec-websocket-key"]));
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return server;
}

const refuse = (socket) => socket.end("HTTP/1.1 403 Forbidden\r\n\r\n");
// Admits, sends one frame at 48000 Hz (left 1.0, right -1.0) and a close frame without a status.
function admitOneFrame(socket, key) {
  const accept = createHash("sha1").update(`${key}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest("base64");
  socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
  socket.write(Buffer.from([0x82, 12, 0x80, 0xbb, 0, 0, 0, 0, 0x80, 0x3f, 0, 0, 0x80, 0xbf]));
  socket.write(Buffer.from([0x88, 0]));
  socket.on("data", () => socket.end()); // the client's close reply
  socket.on("error", () => {});
}

test("with Node's WebSocket each end is reported once, also where no close event comes", async () => {
  const closedPort = await new Promise((resolve) => {
    const probe = createServer().listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
  const refusing = await upgradeServer(refuse);
  const admitting = await upgradeServer(admitOneFrame);
  const cases = [
    ["a port where nothing listens", `127.0.0.1:${closedPort}`, { opened: false, frames: 0, end: { reason: EndReason.NOT_ADMITTED, code: 1006 } }],
    ["a 403", `127.0.0.1:${refusing.address().port}`, { opened: false, frames: 0, end: { reason: EndReason.NOT_ADMITTED, code: 1006 } }],
    ["a close frame without a status", `127.0.0.1:${admitting.address().port}`, { opened: true, frames: 1, end: { reason: EndReason.CLOSED_BY_PLUGIN, code: 1005 } }],
  ];
  try {
    for (const [name, to, expected] of cases) {
      const seen = await runNodeReceiver(CODE, { to });
      assert.deepEqual({ opened: seen.opened, frames: seen.frames, end: seen.end }, expected, name);
    }
  } finally {
    refusing.close();
    admitting.close();
  }
});

// Messages that are not audio: a text frame, and binary frames whose length is not 4 + 8n.
const BAD_MESSAGES = [
  ["a text message", serverFrame(0x1, Buffer.from("hello"))],
  ["a binary message of 7 bytes", serverFrame(0x2, Buffer.from([0x80, 0xbb, 0, 0, 1, 2, 3]))],
  ["a binary message of 3 bytes", serverFrame(0x2, Buffer.from([0x80, 0xbb, 0]))],
];

test("a message that is not audio: the stream closes with a code a WebSocket accepts, the session ends, the process lives on", { timeout: 60000 }, async () => {
  for (const [name, bad] of BAD_MESSAGES) {
    let connection;
    const server = await startStandIn(0, (c) => {
      connection = c;
      c.send(audioMessage(48000, [0.5, -0.5]));
      c.send(bad);
    });
    try {
      const seen = await runNodeReceiver(CODE, { to: `127.0.0.1:${server.address().port}`, stay: true });
      assert.deepEqual({ opened: seen.opened, frames: seen.frames, end: seen.end },
        { opened: true, frames: 1, end: { reason: EndReason.BAD_MESSAGE, code: BAD_MESSAGE_CLOSE_CODE } }, name);
      assert.equal(seen.status, 0, `${name}: the receiver's process ended with ${seen.status}:\n${seen.stderr}`);
      assert.equal(seen.stderr, "", name);
      await connection.closed;
      assert.deepEqual(connection.closeFrames, [BAD_MESSAGE_CLOSE_CODE], `${name}: the close frame the stand-in received`);
    } finally {
      server.close();
    }
  }
});
