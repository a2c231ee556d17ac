/**
 * The page API as an ES module: `import { Filesystem, isTravineError } from 'travine'`.
 * Outside the app every call rejects with code "UNAVAILABLE".
 * @module
 */
import type { TravineBridge, TravineError, TravineErrorCode, TravineHost, TravinePlugins } from './types/index.js';
export type * from './types/index.js';

/** Every plugin by script name. */
export declare const Plugins: TravinePlugins;
/** Requests to the host itself. */
export declare const Host: TravineHost;
export declare const App: TravinePlugins['App'];
export declare const Browser: TravinePlugins['Browser'];
export declare const Filesystem: TravinePlugins['Filesystem'];
export declare const Haptics: TravinePlugins['Haptics'];
export declare const Keyboard: TravinePlugins['Keyboard'];
export declare const Share: TravinePlugins['Share'];
export declare const StatusBar: TravinePlugins['StatusBar'];
/** Whether the page runs in the app (the bridge is present). */
export declare const isAvailable: boolean;
/**
 * Whether `error` is a rejection of the page API: an Error whose `code`, when
 * present, is text. With `code`, whether it is a rejection with that code.
 * @example
 * try { await Filesystem.readFile({ path: 'a.txt', directory: 'DOCUMENTS' }); }
 * catch (e) { if (isTravineError(e, 'ZR-PLUG-FILE-0008')) { ... } }
 */
export declare function isTravineError(error: unknown): error is TravineError<string>;
export declare function isTravineError<C extends TravineErrorCode | (string & {})>(
  error: unknown,
  code: C,
): error is TravineError<C> & { code: C };
/** The bridge, `window.Travine`, or a stand-in whose calls reject outside the app. */
declare const bridge: TravineBridge;
export default bridge;
