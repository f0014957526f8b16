// The baseline of the browser latency benchmark: the same stream read by a bare WebSocket client
// in this Node process (no browser, no page), stamped the same way as the page stamps it.

import { connect } from "node:net";
import { COUNTER_SCALE } from "../../tests/e2e/lib/signal.mjs";

/**
 * Reads the stream of `code` for `seconds`; resolves to { times, lastIndices, firstIndex } with
 * one entry per message that carried frames: wall-clock receipt (ms) and the counter index of
 * its last frame.
 */
export function recordNodeClient(code, seconds) {
  return new Promise((resolve, reject) => {
    const received = { times: [], lastIndices: [], firstIndex: null };
    const socket = connect(39741, "127.0.0.1");
    socket.setNoDelay(true);
    let pending = Buffer.alloc(0);
    let upgraded = false;
    socket.on("connect", () => socket.write(
      `GET /${code} HTTP/1.1\r\nHost: 127.0.0.1:39741\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
    socket.on("data", (data) => {
      const at = performance.timeOrigin + performance.now();
      pending = Buffer.concat([pending, data]);
      if (!upgraded) {
        const end = pending.indexOf("\r\n\r\n");
        if (end < 0) return;
        if (!pending.subarray(0, 12).toString("latin1").startsWith("HTTP/1.1 101")) {
          reject(new Error(`not admitted: ${pending.toString("latin1").split("\r\n")[0]}`));
          socket.destroy();
          return;
        }
        upgraded = true;
        pending = pending.subarray(end + 4);
      }
      // Server frames are unmasked; a data message is at most 16388 bytes (16-bit length form).
      while (pending.length >= 2) {
        const short = pending[1] & 0x7f;
        const header = short === 126 ? 4 : 2;
        if (pending.length < header) break;
        const length = short === 126 ? pending.readUInt16BE(2) : short;
        if (pending.length < header + length) break;
        const opcode = pending[0] & 0x0f;
        const payload = pending.subarray(header, header + length);
        pending = pending.subarray(header + length);
        if (opcode !== 2 || length < 12) continue;
        const first = Math.round(payload.readFloatLE(4) * COUNTER_SCALE);
        received.firstIndex ??= first;
        received.times.push(at);
        received.lastIndices.push(Math.round(payload.readFloatLE(length - 8) * COUNTER_SCALE));
      }
    });
    socket.on("error", reject);
    setTimeout(() => {
      socket.destroy();
      resolve(received);
    }, seconds * 1000);
  });
}
