import type { PluginListenerHandle } from './core.js';

/** Status bar text colour: "DARK" is light text for dark backgrounds, "LIGHT" dark text. */
export type Style = 'DARK' | 'LIGHT' | 'DEFAULT';
/** How the bar shows or hides. */
export type Animation = 'NONE' | 'SLIDE' | 'FADE';
/** The bar's state. */
export interface StatusBarInfo {
  visible: boolean;
  style: Style;
  /** #RRGGBB, or #RRGGBBAA when not opaque. */
  color: string;
  overlays: boolean;
  height: number;
}

/** "StatusBar": the bar's style, colour, visibility and whether the page lies under it. */
export interface StatusBarPlugin {
  /** Sets the text style; resolves with an empty object. Never rejects. */
  setStyle(options: { style: Style }): Promise<Record<string, never>>;
  /**
   * Sets the bar's background colour, #RRGGBB or #RRGGBBAA.
   * @throws TravineError "Must provide a color" or "Invalid color: expected #RRGGBB or #RRGGBBAA" (no code).
   */
  setBackgroundColor(options: { color: string }): Promise<void>;
  /** Shows the bar; `animation` default "FADE". Never rejects. */
  show(options?: { animation?: Animation }): Promise<void>;
  /** Hides the bar; `animation` default "FADE". Never rejects. */
  hide(options?: { animation?: Animation }): Promise<void>;
  /**
   * The bar's state.
   * @throws TravineError "StatusBar is not available" (no code) when the app has no window.
   */
  getInfo(): Promise<StatusBarInfo>;
  /**
   * Lays the page under the bar (`overlay: true`) or below it.
   * @throws TravineError "Must provide overlay as a boolean" (no code).
   */
  setOverlaysWebView(options: { overlay: boolean }): Promise<void>;
  /** After each change of visibility or of overlaying, with the new state. */
  addListener(eventName: 'statusBarVisibilityChanged' | 'statusBarOverlayChanged',
              listener: (info: StatusBarInfo) => void): Promise<PluginListenerHandle>;
  /** Removes every listener of this plugin. */
  removeAllListeners(): Promise<void>;
}
