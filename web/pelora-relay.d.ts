/** Sharing a receiver page's stream through a Janus WebRTC server, and listening to it. */

export declare const RelayMode: Readonly<{ OPUS: "opus"; LOSSLESS: "lossless" }>;
export type RelayMode = (typeof RelayMode)[keyof typeof RelayMode];

export declare const RelayState: Readonly<{
  CONNECTING: "connecting";
  WAITING: "waiting";
  LIVE: "live";
  ENDED: "ended";
  FAILED: "failed";
}>;
export type RelayState = (typeof RelayState)[keyof typeof RelayState];

export declare const RelayFault: Readonly<{
  NO_SERVER: "no-server";
  SERVER_GONE: "server-gone";
  NO_ROOM: "no-room";
  WRONG_PIN: "wrong-pin";
  WRONG_SECRET: "wrong-secret";
  ROOM_BUSY: "room-busy";
  MEDIA_FAILED: "media-failed";
  BAD_INPUT: "bad-input";
}>;
export type RelayFault = (typeof RelayFault)[keyof typeof RelayFault];

export interface RelayStateDetail {
  state: RelayState;
  /** A RelayFault when failed; "ended" or "closed" when ended; else null. */
  reason: RelayFault | "ended" | "closed" | null;
  mode: RelayMode | null;
}

/** A ws:// or wss:// address as typed, normalised, or null. */
export declare function parseServerAddress(text: string): string | null;
/** A room number as typed (1 to 999999999), or null. */
export declare function parseRoom(text: string | number): number | null;
/** An SDP with its Opus line made stereo at up to 510 kbit/s, without DTX. */
export declare function stereoOpus(sdp: string): string;

declare class RelayPeer extends EventTarget {
  readonly state: RelayState;
  readonly reason: RelayStateDetail["reason"];
  readonly mode: RelayMode | null;
  readonly over: boolean;
  close(): void;
  addEventListener(type: "state", listener: (event: CustomEvent<RelayStateDetail>) => void, options?: boolean | AddEventListenerOptions): void;
  addEventListener(type: string, listener: EventListenerOrEventListenerObject | null, options?: boolean | AddEventListenerOptions): void;
}

export interface RelayShareOptions {
  /** The server's WebSocket address, e.g. "ws://192.168.1.20:39742". */
  server: string;
  room: number | string;
  pin: string;
  /** The room's secret: only who has it can publish. */
  secret: string;
  mode?: RelayMode;
  /** Opus: the stream to send (PeloraPlayer's mediaStream). */
  mediaStream?: MediaStream | null;
  /** RTCPeerConnection's ICE servers, e.g. a TURN server where UDP to the server is blocked. */
  iceServers?: RTCIceServer[];
}

export declare class RelayShare extends RelayPeer {
  /** Resolves once the server took the offer; rejects with an Error whose `fault` is a RelayFault. */
  static start(options: RelayShareOptions): Promise<RelayShare>;
  /** How many listen, once the server has said (a "listeners" event each time it changes). */
  readonly listeners: number | null;
  readonly sent: number;
  /** Lossless messages left out because the uplink was stalled. */
  readonly skipped: number;
  /** Lossless: one of the stream's messages, as PeloraStream's "audio" event gives it or as its bytes. */
  send(message: ArrayBuffer | { sampleRate: number; samples: Float32Array }): boolean;
  addEventListener(type: "listeners", listener: (event: CustomEvent<{ count: number }>) => void, options?: boolean | AddEventListenerOptions): void;
  addEventListener(type: "state", listener: (event: CustomEvent<RelayStateDetail>) => void, options?: boolean | AddEventListenerOptions): void;
  addEventListener(type: string, listener: EventListenerOrEventListenerObject | null, options?: boolean | AddEventListenerOptions): void;
}

export interface ListenOptions {
  server: string;
  room: number | string;
  pin: string;
  /** Where the sound plays; lossless needs it at the stream's rate (48 kHz). */
  context: AudioContext;
  /** Connect the output to context.destination (default true). */
  connect?: boolean;
  /** Lossless: the player's target buffer in seconds. */
  targetLatency?: number;
  /** RTCPeerConnection's ICE servers, e.g. a TURN server where UDP to the server is blocked. */
  iceServers?: RTCIceServer[];
}

export interface RelayListenerFigures {
  /** Seconds from the server to this page's output (half the round trip, the buffer, the output), or null. */
  latency: number | null;
  /** Opus: packets lost and received so far. */
  lost: number;
  received: number;
  jitter: number | null;
  /** Lossless: times the player's queue ran dry. */
  underruns: number;
}

export interface RelayMessage {
  sampleRate: number;
  frameCount: number;
  samples: Float32Array;
  receivedAt: number;
  /** The message as the plug-in sent it. */
  bytes: ArrayBuffer;
}

export declare class RelayListener extends RelayPeer {
  /** The AudioNode the sound comes out of, once live. */
  readonly output: AudioNode | null;
  readonly messages: number;
  readonly figures: RelayListenerFigures;
  addEventListener(type: "message", listener: (event: CustomEvent<RelayMessage>) => void, options?: boolean | AddEventListenerOptions): void;
  addEventListener(type: "figures", listener: (event: CustomEvent<RelayListenerFigures>) => void, options?: boolean | AddEventListenerOptions): void;
  addEventListener(type: "state", listener: (event: CustomEvent<RelayStateDetail>) => void, options?: boolean | AddEventListenerOptions): void;
  addEventListener(type: string, listener: EventListenerOrEventListenerObject | null, options?: boolean | AddEventListenerOptions): void;
}

/** Opens the room and plays it; returns at once, the "state" events say how it goes. */
export declare function listen(options: ListenOptions): RelayListener;
