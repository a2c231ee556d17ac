import type { DownloadErrorCode, FilesystemErrorCode, UploadErrorCode } from './filesystem.js';

/**
 * Every code a rejection of our plugins or of the page API carries:
 *
 * | code | meaning |
 * |---|---|
 * | `"UNIMPLEMENTED"` | The method (or the whole plugin) is not provided on this platform, e.g. `App.exitApp`, `Keyboard.show`, a plugin name the app does not have. |
 * | `"NOT_ALLOWED"` | The app's capabilities (config.json `"capabilities"`) do not allow the call: a plugin or method not listed, a Filesystem raw path with raw paths off, or a download or upload to an origin not listed. Nothing of the call ran. |
 * | `"UNAVAILABLE"` | There is no bridge: the page runs outside the app (a plain browser). Every call of the ES module rejects with it. |
 * | `"DOWNLOAD"` | `Filesystem.downloadFile` failed on the network or HTTP side; see {@link DownloadErrorCode}. |
 * | `"DOWNLOAD_CANCELLED"` | `Filesystem.cancelDownload` ended the download. |
 * | `"UPLOAD"` | `Filesystem.uploadFile` could not send the file; see {@link UploadErrorCode}. |
 * | `"ZR-PLUG-FILE-…"` | A file method failed; see {@link FilesystemErrorCode} for each number. |
 *
 * App, Browser, Share, StatusBar and Haptics reject with a message alone (no code).
 */
export type TravineErrorCode =
  | 'UNIMPLEMENTED' | 'NOT_ALLOWED' | 'UNAVAILABLE' | DownloadErrorCode | UploadErrorCode | FilesystemErrorCode;

/**
 * A rejection from native code: an Error with the code and data it gave.
 * `C` narrows the code, e.g. `TravineError<FilesystemErrorCode>`; a plugin of
 * one's own passes its own codes.
 */
export interface TravineError<C extends string = TravineErrorCode> extends Error {
  /** Undefined when the plugin rejects with a message alone. */
  code?: C;
  /** Extra detail some rejections carry; an empty object when there is none. */
  data: Record<string, unknown>;
}

/** What addListener resolves to. */
export interface PluginListenerHandle {
  readonly listenerId: string;
  /** Removes this listener; resolves once the native side has dropped it. */
  remove(): Promise<void>;
}

/** The id of a call that answers through a callback. */
export type CallbackID = string;

/** The web view's safe-area insets in CSS pixels (also the CSS properties
 * --travine-safe-area-inset-top|right|bottom|left on the root element). */
export interface SafeAreaInsets {
  readonly top: number;
  readonly right: number;
  readonly bottom: number;
  readonly left: number;
}

/** Requests to the host itself. */
export interface TravineHost {
  /** Writes `text` as one line on the host's standard output. */
  log(text: string): Promise<void>;
  /** Ends the run with this exit status (0 to 255). */
  exit(code?: number): Promise<void>;
  /** The page is ready: a --screenshot run takes its picture now. */
  ready(): Promise<void>;
  /** The page will call ready() itself: a --screenshot run waits for it
   * instead of taking the picture once the page has gone quiet. */
  delayReady(): Promise<void>;
  readonly safeArea: SafeAreaInsets;
  /**
   * A request of the given kind to the host (not to a plugin).
   * @throws TravineError when the host does not know the kind.
   */
  request(kind: string, payload?: unknown): Promise<unknown>;
}
