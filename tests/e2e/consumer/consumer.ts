// A web developer's TypeScript against the packed receiver package: every public name in use,
// and the mistakes its types must refuse (each @ts-expect-error fails the compile if the types
// let that line through).
import {
  BRIDGE_ADDRESS,
  EndReason,
  MAX_FRAMES_PER_MESSAGE,
  PLAYER_PROCESSOR_NAME,
  PLAYER_WORKLET_URL,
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
import { DEFAULT_TARGET_LATENCY, PeloraPlayer, type PlayerFigures } from "pelora-send-receiver/player";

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
    console.log(figures.averageLatency, figures.playbackRate, figures.underruns);
  });
  player.targetLatency = 0.06;
  const setting: PlayerSetting = { targetLatency: player.targetLatency };
  player.node.port.postMessage(setting);
  // @ts-expect-error: push takes a message, not bare samples
  player.push(new Float32Array(2));
  // @ts-expect-error: the figures are the player's to report
  player.figures = player.figures;
  return new MediaRecorder(player.mediaStream);
}
