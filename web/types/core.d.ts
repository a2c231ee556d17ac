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
/** The web view's safe-area insets in CSS pixels (also the CSS properties
 * --travine-safe-area-inset-top|right|bottom|left on the root element). */
export interface SafeAreaInsets {
  readonly top: number;
  readonly right: number;
  readonly bottom: number;
  readonly left: number;
}

export interface TravineHost {
  log(text: string): Promise<void>;
  /** Ends the run with this exit status (0 to 255). */
  exit(code?: number): Promise<void>;
  /** The page is ready: a --screenshot run takes its picture now. */
  ready(): Promise<void>;
  /** The page will call ready() itself: a --screenshot run waits for it
   * instead of taking the picture once the page has gone quiet. */
  delayReady(): Promise<void>;
  readonly safeArea: SafeAreaInsets;
  request(kind: string, payload?: unknown): Promise<unknown>;
}
