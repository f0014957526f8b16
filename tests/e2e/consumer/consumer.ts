// A web developer's TypeScript against the packed receiver package: every public name in use,
// and the mistakes its types must refuse (each @ts-expect-error fails the compile if the types
// let that line through).
import {
  BRIDGE_ADDRESS,
  EndReason,
  MAX_FRAMES_PER_MESSAGE,
  PeloraStream,
  STREAM_FORMAT_VERSION,
  decodeAudioMessage,
  parseSessionCode,
  streamUrl,
  type AudioMessage,
  type PeloraStreamOptions,
  type StreamEnd,
  type WebSocketLike,
} from "pelora-send-receiver";
import type { PlayerChunk, PlayerReport, PlayerSetting } from "pelora-send-receiver/worklet";
import {
  DEFAULT_TARGET_LATENCY,
  PLAYER_PROCESSOR_NAME,
  PLAYER_WORKLET_URL,
  PeloraPlayer,
  type PlayerFigures,
} from "pelora-send-receiver/player";

const address: "127.0.0.1:39741" = BRIDGE_ADDRESS;
const version: 1 = STREAM_FORMAT_VERSION;
const largest: number = MAX_FRAMES_PER_MESSAGE;
export const facts = { address, version, largest };

const code = parseSessionCode("4345 6789");
if (code !== null) {
  const url: string = streamUrl(code);
  const stream = new PeloraStream(code);
  stream.addEventListener("open", (event) => {
    const opened: boolean = stream.opened;
    console.log(url, event.type, opened, stream.code.length);
  });
  stream.addEventListener("audio", ({ detail }) => {
    const left: number | undefined = detail.samples[0];
    const at: number = detail.receivedAt;
    console.log(detail.sampleRate, detail.frameCount, left, at);
  });
  stream.addEventListener("end", ({ detail }) => {
    const end: StreamEnd = detail;
    if (end.reason === EndReason.NOT_ADMITTED) console.log("check the code", end.code);
    // @ts-expect-error: an end reason is one of EndReason's values
    if (end.reason === "refused") console.log("never");
  });
  // A listener of another event is still an EventTarget listener.
  stream.addEventListener("custom", (event: Event) => console.log(event.type));
  stream.close();
  // @ts-expect-error: the code is a string of digits, as parseSessionCode returns it
  new PeloraStream(43456789);
  // @ts-expect-error: "audio" events carry the decoded message, not a number
  stream.addEventListener("audio", (event: CustomEvent<number>) => console.log(event.detail));
}

const message: AudioMessage | null = decodeAudioMessage(new ArrayBuffer(12));
// @ts-expect-error: decodeAudioMessage may refuse a payload
const frames: number = decodeAudioMessage(new ArrayBuffer(12)).frameCount;
console.log(message?.frameCount, frames);

// The browser's WebSocket class fits the option, as does a class of one's own of the same surface.
const browserOptions: PeloraStreamOptions = { WebSocket };
class Quiet implements WebSocketLike {
  binaryType = "arraybuffer";
  onopen = null;
  onmessage = null;
  onclose = null;
  onerror = null;
  constructor(readonly url: string) {}
  close(): void {}
}
const ownOptions: PeloraStreamOptions = { WebSocket: Quiet };
// @ts-expect-error: a class without close() is not a WebSocket
const wrongOptions: PeloraStreamOptions = { WebSocket: class { constructor(readonly url: string) {} } };
console.log(browserOptions, ownOptions, wrongOptions);

export async function play(context: AudioContext, chunk: PlayerChunk): Promise<PlayerReport> {
  // Null in a bundle without a module URL: the app serves the worklet itself then.
  await context.audioWorklet.addModule(PLAYER_WORKLET_URL ?? "/receiver-worklet.js");
  const node = new AudioWorkletNode(context, PLAYER_PROCESSOR_NAME, { outputChannelCount: [2] });
  node.connect(context.destination);
  node.port.postMessage(chunk);
  return new Promise((resolve) => {
    node.port.onmessage = (event: MessageEvent<PlayerReport>) => resolve(event.data);
  });
}

// The player as a building block: its node into the page's graph, its MediaStream recorded.
export async function build(context: AudioContext, stream: PeloraStream): Promise<MediaRecorder> {
  const player = await PeloraPlayer.create(context, { targetLatency: 2 * DEFAULT_TARGET_LATENCY, workletUrl: new URL("/receiver-worklet.js", location.href) });
  player.node.connect(context.createAnalyser());
  stream.addEventListener("audio", ({ detail }) => {
    const played: boolean = player.push(detail);
    if (!played) console.log("another rate: make a new context");
  });
  player.addEventListener("figures", ({ detail }) => {
    const figures: PlayerFigures = detail;
    console.log(figures.averageLatency, figures.playbackRate, figures.underruns, figures.cuts, figures.jitter);
  });
  player.targetLatency = 0.06;
  const setting: PlayerSetting = { targetLatency: player.targetLatency };
  player.node.port.postMessage(setting);
  player.targetLatency = "auto";
  const auto: PlayerSetting = { targetLatency: "auto" };
  player.node.port.postMessage(auto);
  // @ts-expect-error: a target is seconds or "auto"
  player.targetLatency = "fast";
  // @ts-expect-error: push takes a message, not bare samples
  player.push(new Float32Array(2));
  // @ts-expect-error: the figures are the player's to report
  player.figures = player.figures;
  return new MediaRecorder(player.mediaStream);
}

// Listeners elsewhere: sharing into a room, and listening to it.
import { RelayFault, RelayMode, RelayShare, RelayState, listen, parseRoom, parseServerAddress } from "pelora-send-receiver/relay";

export async function shareAndListen(context: AudioContext, player: PeloraPlayer, secret: string): Promise<void> {
  const server = parseServerAddress("ws://192.168.1.20:39742");
  const room = parseRoom("1");
  if (server === null || room === null) return;
  const share = await RelayShare.start({ server, room, pin: "12345678", secret, mode: RelayMode.OPUS, mediaStream: player.mediaStream });
  share.addEventListener("listeners", ({ detail }) => console.log(detail.count + 1));
  share.addEventListener("state", ({ detail }) => {
    if (detail.state === RelayState.FAILED && detail.reason === RelayFault.SERVER_GONE) console.log("gone");
  });
  const lossless = await RelayShare.start({ server, room, pin: "12345678", secret, mode: RelayMode.LOSSLESS });
  lossless.send(new ArrayBuffer(4));
  // @ts-expect-error: no such mode
  await RelayShare.start({ server, room, pin: "12345678", secret, mode: "flac" });
  const listener = listen({ server, room, pin: "12345678", context });
  listener.addEventListener("message", ({ detail }) => player.push(detail));
  listener.addEventListener("figures", ({ detail }) => console.log(detail.latency ?? 0));
  const node: AudioNode | null = listener.output;
  listener.close();
  // @ts-expect-error: listening needs the page's AudioContext
  listen({ server, room, pin: "12345678" });
  console.log(node);
}
