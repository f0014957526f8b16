// Creates the relay's room in a Janus that relay.sh has just started, over its WebSocket API:
//   node --experimental-websocket relay-room.mjs ws://ADDRESS:PORT ROOM DIR
// The admin key, the PIN and the secret are read from DIR (admin.key, room.pin, room.secret).
// The room admits as publisher only whoever names the secret as its token (VideoRoom's list of
// allowed tokens), and one at a time; listeners join as subscribers with the PIN. Beside it, its
// roll call (the room's number plus 1000000000): each listener joins that one too, without
// sending anything, so that the sharing page can count them (VideoRoom lists a room's
// participants, not the subscribers of a feed).
// Waits up to 15 s for Janus to answer; exits 1 with the reason on stderr.

import { readFileSync } from "node:fs";
import { join } from "node:path";

const [url, roomText, dir] = process.argv.slice(2);
const read = (name) => readFileSync(join(dir, name), "utf8").trim();
const room = Number(roomText);
const adminKey = read("admin.key");
const pin = read("room.pin");
const secret = read("room.secret");

function connect() {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, "janus-protocol");
    ws.onopen = () => resolve(ws);
    ws.onerror = () => reject(new Error(`nothing answers on ${url}`));
  });
}

async function connectWithin(ms) {
  const until = Date.now() + ms;
  for (;;) {
    try {
      return await connect();
    } catch (error) {
      if (Date.now() > until) throw error;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
}

const ws = await connectWithin(15000).catch((error) => {
  console.error(`relay-room: ${error.message}`);
  process.exit(1);
});
const pending = new Map();
let next = 1;
ws.onmessage = ({ data }) => {
  const message = JSON.parse(data);
  const waiter = pending.get(message.transaction);
  if (waiter === undefined || message.janus === "ack") return;
  pending.delete(message.transaction);
  waiter(message);
};
const request = (body) =>
  new Promise((resolve) => {
    const transaction = `t${next++}`;
    pending.set(transaction, resolve);
    ws.send(JSON.stringify({ ...body, transaction }));
  });

const created = await request({ janus: "create" });
const session_id = created.data.id;
const attached = await request({ janus: "attach", session_id, plugin: "janus.plugin.videoroom" });
const handle_id = attached.data.id;
const ROLL_CALL_OFFSET = 1000000000;
const common = { request: "create", admin_key: adminKey, is_private: true, secret, pin, audiocodec: "opus", audiolevel_ext: false };
const rooms = [
  { ...common, room, description: "Pelora Send", allowed: [secret], publishers: 1, opus_fec: true, opus_dtx: false },
  // Listeners join the roll call as publishers that never publish; one stream at most, heard by none of our pages.
  { ...common, room: room + ROLL_CALL_OFFSET, description: "Pelora Send listeners", publishers: 1, bitrate: 8000, bitrate_cap: true },
];
let failed = null;
for (const body of rooms) {
  const reply = await request({ janus: "message", session_id, handle_id, body });
  const data = reply.plugindata?.data;
  if (data?.videoroom !== "created") failed ??= `Janus did not create room ${body.room}: ${data?.error ?? JSON.stringify(reply)}`;
}
await request({ janus: "destroy", session_id });
ws.close();
if (failed !== null) {
  console.error(`relay-room: ${failed}`);
  process.exit(1);
}
