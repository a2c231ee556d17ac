/** A rejection from native code: an Error with the code and data it gave. */
export interface TravineError extends Error {
  code?: string;
  data?: Record<string, unknown>;
}

/** What addListener resolves to. */
export interface PluginListenerHandle {
  readonly listenerId: string;
  remove(): Promise<void>;
}

/** The id of a call that answers through a callback. */
export type CallbackID = string;

/** Requests to the host itself. */
export interface TravineHost {
  log(text: string): Promise<void>;
  request(kind: string, payload?: unknown): Promise<unknown>;
}
