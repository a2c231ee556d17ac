import type { PluginListenerHandle } from './core.js';

/** How the sheet is shown; any other text is taken as "fullscreen". */
export type PresentationStyle = 'fullscreen' | 'popover';

/** Options of `Browser.open`. */
export interface BrowserOpenOptions {
  /** An http or https URL. */
  url: string;
  /** Bar tint as #RRGGBB or #RRGGBBAA. */
  toolbarColor?: string;
  /** "popover" for a popover on pad; default "fullscreen". */
  presentationStyle?: PresentationStyle;
  /** Popover content width in points, an integer; used only together with height. */
  width?: number;
  /** Popover content height in points, an integer; used only together with width. */
  height?: number;
}

/** "Browser": a web page in the in-app browser sheet. */
export interface BrowserPlugin {
  /**
   * Shows `url` in the browser sheet; resolves once the sheet is presented.
   * Options: `toolbarColor` (default: the system's), `presentationStyle` (default "fullscreen"), `width`/`height`.
   * @throws TravineError "Must provide a valid URL to open" (no code) when `url` is missing or not a valid URL.
   * @throws TravineError "Unable to display URL" (no code) when the sheet cannot be shown.
   */
  open(options: BrowserOpenOptions): Promise<void>;
  /**
   * Closes the open sheet.
   * @throws TravineError "No active window to close!" (no code) when nothing is open.
   */
  close(): Promise<void>;
  /** "browserPageLoaded" after the sheet's first page has loaded; "browserFinished" when the user closes the sheet. */
  addListener(eventName: 'browserPageLoaded' | 'browserFinished', listener: () => void): Promise<PluginListenerHandle>;
  /** Removes every listener of this plugin. */
  removeAllListeners(): Promise<void>;
}
