// A receiver in Node with Node's own WebSocket, as a web developer's server-side code would be:
// run as a child by the tests (Node 20 needs --experimental-websocket for it).
//   node --experimental-websocket node_receiver.mjs <code> [--frames N] [--to host:port]
// Prints one JSON line when the stream is over: { opened, frames, rates, end }. With --frames
// it closes the stream itself once N frames have arrived; --to sends the connection to another
// address than the plug-in's (a port of the test's own), through the `WebSocket` option. With
// --stay it does not exit at the end but lets its event loop run empty, as a long-lived server
// process would: whatever the stream throws after its end then ends the process with an error.

import { BRIDGE_ADDRESS, PeloraStream } from "../../../web/pelora-stream.js";
import { parseArgs } from "./steps.mjs";

const code = process.argv[2];
const args = parseArgs(process.argv.slice(3));
const wanted = args.frames === undefined ? Infinity : Number(args.frames);
const options = {};
if (args.to !== undefined) {
  options.WebSocket = class extends WebSocket {
    constructor(url) {
      super(url.replace(BRIDGE_ADDRESS, args.to));
    }
  };
}
const stream = new PeloraStream(code, options);
const seen = { opened: false, frames: 0, rates: [], end: null };
stream.addEventListener("open", () => { seen.opened = true; });
stream.addEventListener("audio", ({ detail }) => {
  if (!seen.rates.includes(detail.sampleRate)) seen.rates.push(detail.sampleRate);
  seen.frames += detail.frameCount;
  if (seen.frames >= wanted) stream.close();
});
stream.addEventListener("end", ({ detail }) => {
  seen.end = detail;
  console.log(JSON.stringify(seen));
  if (args.stay === undefined) process.exit(0); // Node's WebSocket may keep the loop alive after a failed connection
});
