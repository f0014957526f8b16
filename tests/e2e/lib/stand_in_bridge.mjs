// A stand-in for the plug-in's stream on loopback, for the receiver package's tests without a
// plug-in: it admits every WebSocket upgrade, then runs `session(connection)`, where the
// connection writes frames as the plug-in does (unmasked) and reads the client's (masked).

import { createHash } from "node:crypto";
import { createServer } from "node:http";

const GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

/** One server frame: FIN set, `opcode`, no mask. */
export function serverFrame(opcode, payload) {
  const length = payload.length;
  const head = length < 126 ? Buffer.from([0x80 | opcode, length])
    : length < 65536 ? Buffer.from([0x80 | opcode, 126, length >> 8, length & 0xff])
      : Buffer.concat([Buffer.from([0x80 | opcode, 127]), (() => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(length)); return b; })()]);
  return Buffer.concat([head, payload]);
}

/** An audio message: u32 LE rate, then interleaved stereo f32 LE frames. */
export function audioMessage(sampleRate, samples) {
  const payload = Buffer.alloc(4 + 4 * samples.length);
  payload.writeUInt32LE(sampleRate, 0);
  for (let i = 0; i < samples.length; i++) payload.writeFloatLE(samples[i], 4 + 4 * i);
  return serverFrame(0x2, payload);
}

/** Calls `onFrame({ opcode, payload })` for each whole frame the client sends on `socket`. */
function readClientFrames(socket, onFrame) {
  let pending = Buffer.alloc(0);
  socket.on("data", (data) => {
    pending = Buffer.concat([pending, data]);
    for (;;) {
      if (pending.length < 2) return;
      let length = pending[1] & 0x7f;
      let at = 2;
      if (length === 126) {
        if (pending.length < 4) return;
        length = pending.readUInt16BE(2);
        at = 4;
      } else if (length === 127) {
        if (pending.length < 10) return;
        length = Number(pending.readBigUInt64BE(2));
        at = 10;
      }
      const masked = (pending[1] & 0x80) !== 0;
      const end = at + (masked ? 4 : 0) + length;
      if (pending.length < end) return;
      const payload = Buffer.from(pending.subarray(end - length, end));
      if (masked) for (let i = 0; i < length; i++) payload[i] ^= pending[at + (i & 3)];
      onFrame({ opcode: pending[0] & 0x0f, payload });
      pending = pending.subarray(end);
    }
  });
}

/**
 * Listens on 127.0.0.1:`port` (0: any free one) and resolves to the http.Server. Each admitted
 * connection is { socket, path, send(buffer), closeFrames: [codes the client closed with],
 * closed: a promise of the TCP connection's end }; the stand-in answers a client's close frame
 * with the same code, as the plug-in does, and ends the connection.
 */
export async function startStandIn(port, session) {
  const server = createServer((request, response) => response.writeHead(404).end());
  server.on("upgrade", (request, socket) => {
    const accept = createHash("sha1").update(`${request.headers["sec-websocket-key"]}${GUID}`).digest("base64");
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    socket.on("error", () => {});
    const connection = {
      socket,
      path: request.url,
      closeFrames: [],
      closed: new Promise((resolve) => socket.on("close", resolve)),
      send: (buffer) => { if (!socket.destroyed) socket.write(buffer); },
    };
    readClientFrames(socket, ({ opcode, payload }) => {
      if (opcode !== 0x8) return;
      connection.closeFrames.push(payload.length >= 2 ? payload.readUInt16BE(0) : null);
      socket.end(serverFrame(0x8, payload.subarray(0, 2)));
    });
    session(connection);
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });
  return server;
}
