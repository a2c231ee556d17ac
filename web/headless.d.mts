/**
 * A Node client for the headless host (`hybrid-app --headless`): calls,
 * controls, events and the virtual clock. Node only.
 *
 * ```ts
 * import { HeadlessHost } from 'travine/headless';
 * const app = HeadlessHost.start({ sandbox: '/tmp/box' });
 * const info = await app.call('App', 'getInfo');
 * const changes = await app.listen('App', 'appStateChange');
 * await app.control('appState', { state: 'background' });
 * console.log(await changes.next()); // { isActive: false }
 * await app.close();
 * ```
 * @module
 */

/** A call the host rejected. */
export declare class TravineError extends Error {
  readonly code: string | undefined;
  readonly data: unknown;
}

/** A control the host answered with an error. */
export declare class ControlError extends Error {
  readonly control: string;
}

/** The host refused a line, or ended while an answer was awaited. */
export declare class ProtocolError extends Error {}

/** Items in arrival order. */
export interface Stream<T> extends AsyncIterable<T> {
  /** The next item, or undefined at the end; rejects after `timeoutMs`. */
  next(timeoutMs?: number): Promise<T | undefined>;
}

/** The answers of a "callback" method (such as "watch"). */
export interface CallStream<T = Record<string, unknown>> extends Stream<T> {
  /** The call's id, as "stopWatch" names it (as text). */
  readonly callId: number;
}

/** The data of one listener's events (null for an event without data). */
export interface Listener<T = Record<string, unknown> | null> extends Stream<T> {
  /** Removes the listener. */
  close(): Promise<void>;
}

/** A DOM event fired in the page, as its protocol line. */
export interface DomEventLine {
  domEvent: string;
  page: number;
  target: string;
  data?: string;
}

export interface StartOptions {
  /** The runtime; default $TRAVINE_HYBRID_APP, hybrid-app on PATH, or a build tree. */
  binary?: string;
  /** An app's folder (Info.plist, config.json); without it the shipped app runs. */
  bundle?: string;
  config?: string;
  info?: string;
  /** The app container. */
  sandbox?: string;
  device?: 'phone' | 'pad';
  /** Default "virtual": delayed work runs only when the clock is advanced. */
  clock?: 'real' | 'virtual';
  /** More flags for hybrid-app. */
  args?: string[];
  env?: Record<string, string | undefined>;
  /** The host's stderr: default "ignore"; "inherit" shows it. */
  stderr?: 'ignore' | 'inherit' | 'pipe';
}

export declare function findBinary(binary?: string): string;

export declare class HeadlessHost {
  static start(options?: StartOptions): HeadlessHost;
  /** Refusals of lines that named no call. */
  readonly refused: string[];
  /** Calls a plugin method: the resolved value (null without data), or rejects with TravineError. */
  call<T = Record<string, unknown> | null>(
    plugin: string,
    method: string,
    options?: Record<string, unknown>,
    where?: { page?: number },
  ): Promise<T>;
  callStream<T = Record<string, unknown>>(
    plugin: string,
    method: string,
    options?: Record<string, unknown>,
    where?: { page?: number },
  ): CallStream<T>;
  /** Sends a control: its reply without "control" and "ok", or rejects with ControlError. */
  control(name: string, fields?: Record<string, unknown>): Promise<Record<string, unknown>>;
  /** Moves the virtual clock; the clock's new time. */
  advanceClock(seconds: number): Promise<number>;
  sync(): Promise<Record<string, unknown>>;
  inspect(): Promise<Record<string, unknown>>;
  listen<T = Record<string, unknown> | null>(plugin: string, eventName: string, where?: { page?: number }): Promise<Listener<T>>;
  readonly domEvents: Stream<DomEventLine>;
  /** Ends input and waits for the host to exit; its exit status. */
  close(timeoutMs?: number): Promise<number>;
  kill(): void;
}
