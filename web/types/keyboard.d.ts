import type { PluginListenerHandle } from './core.js';

/** Keyboard appearance. */
export type KeyboardStyle = 'DARK' | 'LIGHT' | 'DEFAULT';
/**
 * What is resized while the keyboard is up: "native" the web view, "body" the
 * page's body, "yarel" the app's root element, "none" nothing.
 */
export type KeyboardResize = 'none' | 'native' | 'body' | 'yarel';
/** The keyboard's height in points. */
export interface KeyboardInfo { keyboardHeight: number; }

/** "Keyboard": the on-screen keyboard and what happens to the page around it. Only `show` rejects. */
export interface KeyboardPlugin {
  /**
   * Not implemented on this platform.
   * @throws TravineError "UNIMPLEMENTED", always.
   */
  show(): Promise<never>;
  /** Hides the keyboard. */
  hide(): Promise<void>;
  /** Shows or hides the bar above the keyboard; `isVisible` default false. */
  setAccessoryBarVisible(options: { isVisible: boolean }): Promise<void>;
  /** Sets the keyboard's appearance; `style` default "LIGHT". */
  setStyle(options?: { style?: KeyboardStyle }): Promise<void>;
  /** Sets what resizes while the keyboard is up; `mode` default "none". Starts as the config's "resize" (default "native"). */
  setResizeMode(options?: { mode?: KeyboardResize }): Promise<void>;
  /** The current resize mode. */
  getResizeMode(): Promise<{ mode: KeyboardResize }>;
  /** Turns the page's scrolling off (`isDisabled: true`) or on; default false. */
  setScroll(options: { isDisabled: boolean }): Promise<void>;
  /** Before and after the keyboard appears, with its height. */
  addListener(eventName: 'keyboardWillShow' | 'keyboardDidShow',
              listener: (info: KeyboardInfo) => void): Promise<PluginListenerHandle>;
  /** Before and after the keyboard goes. */
  addListener(eventName: 'keyboardWillHide' | 'keyboardDidHide', listener: () => void): Promise<PluginListenerHandle>;
  /** Removes every listener of this plugin. */
  removeAllListeners(): Promise<void>;
}

/** The DOM events fired at window, with the height on the event itself. */
export interface KeyboardDomEvent extends Event { keyboardHeight?: number; }
