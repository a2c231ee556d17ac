import type { PluginListenerHandle } from './core';

export type KeyboardStyle = 'DARK' | 'LIGHT' | 'DEFAULT';
export type KeyboardResize = 'none' | 'native' | 'body' | 'yarel';
export interface KeyboardInfo { keyboardHeight: number; }

export interface KeyboardPlugin {
  /** Not implemented on this platform: always rejects. */
  show(): Promise<never>;
  hide(): Promise<void>;
  setAccessoryBarVisible(options: { isVisible: boolean }): Promise<void>;
  setStyle(options?: { style?: KeyboardStyle }): Promise<void>;
  setResizeMode(options?: { mode?: KeyboardResize }): Promise<void>;
  getResizeMode(): Promise<{ mode: KeyboardResize }>;
  setScroll(options: { isDisabled: boolean }): Promise<void>;
  addListener(eventName: 'keyboardWillShow' | 'keyboardDidShow',
              listener: (info: KeyboardInfo) => void): Promise<PluginListenerHandle>;
  addListener(eventName: 'keyboardWillHide' | 'keyboardDidHide', listener: () => void): Promise<PluginListenerHandle>;
  removeAllListeners(): Promise<void>;
}

/** The DOM events fired at window, with the height on the event itself. */
export interface KeyboardDomEvent extends Event { keyboardHeight?: number; }
