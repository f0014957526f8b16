// Types of pelora-stream.js, the stream client. The events, their details and the end reasons are
// described with the code; docs/stream-protocol.md describes the stream itself.

/** Where the plug-in serves its stream; the Host field of the request must be exactly this. */
export declare const BRIDGE_ADDRESS: "127.0.0.1:39741";
/** The most frames one message carries. */
export declare const MAX_FRAMES_PER_MESSAGE: 2048;
/** The version of the message format this client reads. */
export declare const STREAM_FORMAT_VERSION: 1;
/** The code a stream closes with after a message that is not audio (1003 is one a browser refuses). */
export declare const BAD_MESSAGE_CLOSE_CODE: 4003;

/** The code as typed by a person ("1234 5678", spaces allowed) -> its 8 digits, or null. */
export declare function parseSessionCode(text: string): string | null;
/** The WebSocket address for a code as parseSessionCode returns it. */
export declare function streamUrl(code: string): string;

/** One audio message, decoded. */
export interface AudioMessage {
  /** The host's rate in hertz; 0 before the host has started its audio. */
  sampleRate: number;
  /** Stereo frames in the message: 0 (a keep-alive) to MAX_FRAMES_PER_MESSAGE. */
  frameCount: number;
  /** 2 * frameCount interleaved samples, left first, the host's own bit patterns. */
  samples: Float32Array;
}

/** One message -> its fields, or null for a payload whose length is not 4 + 8n bytes. */
export declare function decodeAudioMessage(buffer: ArrayBuffer): AudioMessage | null;

/** Why a stream ended. */
export declare const EndReason: {
  /** Closed before it opened: a refused code (403), nothing listening, or blocked by the browser. */
  readonly NOT_ADMITTED: "not-admitted";
  /** The plug-in ended an open stream: "Остановить", a new code, the track or host went away. */
  readonly CLOSED_BY_PLUGIN: "closed-by-plugin";
  /** The connection broke without a close frame. */
  readonly LOST: "lost";
  /** The page itself closed the stream. */
  readonly CLOSED_BY_PAGE: "closed-by-page";
  /** A message that is not an audio message: the stream stops rather than guess. */
  readonly BAD_MESSAGE: "bad-message";
};
export type EndReason = (typeof EndReason)[keyof typeof EndReason];

/** The detail of an "audio" event. */
export interface ReceivedAudio extends AudioMessage {
  /** performance.now() when the message arrived. */
  receivedAt: number;
}

/** The detail of the "end" event. */
export interface StreamEnd {
  reason: EndReason;
  /**
   * The close code: 1005 for the plug-in's own close frame, 1006 for a broken or refused
   * connection, 1000 after close(), BAD_MESSAGE_CLOSE_CODE after a message that is not audio.
   */
  code: number;
}

export interface PeloraStreamEventMap {
  open: Event;
  audio: CustomEvent<ReceivedAudio>;
  end: CustomEvent<StreamEnd>;
}

/**
 * What the stream uses of a WebSocket: the browser's, Node's, or one with the same surface. The
 * stream sets binaryType to "arraybuffer", reads `data` of a message event and `code` of a close
 * event; the handlers take `any` so that each implementation's own event types fit.
 */
export interface WebSocketLike {
  binaryType: string;
  onopen: ((event: any) => void) | null;
  onmessage: ((event: any) => void) | null;
  onclose: ((event: any) => void) | null;
  onerror: ((event: any) => void) | null;
  close(code?: number, reason?: string): void;
}

export interface PeloraStreamOptions {
  /** The WebSocket class to use where the runtime has no global one (Node 20 without --experimental-websocket). */
  WebSocket?: new (url: string) => WebSocketLike;
}

type StreamListener<K extends keyof PeloraStreamEventMap> = (this: PeloraStream, event: PeloraStreamEventMap[K]) => void;

/**
 * One connection to the plug-in, made once the task that created it is over (a stream closed in
 * that task never connects, and its code stays good). Events: "open", "audio", then "end" once.
 * Never send anything on it: the plug-in ends the session on any data message.
 */
export declare class PeloraStream extends EventTarget {
  /** Throws a TypeError when there is no WebSocket class to use. */
  constructor(code: string, options?: PeloraStreamOptions);
  readonly code: string;
  /** Whether the plug-in admitted the stream. */
  readonly opened: boolean;
  /** Ends the stream from this side ("end" with CLOSED_BY_PAGE at once); the code is spent once it was connected. */
  close(): void;
  addEventListener<K extends keyof PeloraStreamEventMap>(type: K, listener: StreamListener<K>, options?: boolean | AddEventListenerOptions): void;
  addEventListener(type: string, listener: EventListenerOrEventListenerObject | null, options?: boolean | AddEventListenerOptions): void;
  removeEventListener<K extends keyof PeloraStreamEventMap>(type: K, listener: StreamListener<K>, options?: boolean | EventListenerOptions): void;
  removeEventListener(type: string, listener: EventListenerOrEventListenerObject | null, options?: boolean | EventListenerOptions): void;
}
