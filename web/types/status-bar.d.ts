import type { PluginListenerHandle } from './core';

export type Style = 'DARK' | 'LIGHT' | 'DEFAULT';
export type Animation = 'NONE' | 'SLIDE' | 'FADE';
export interface StatusBarInfo {
  visible: boolean;
  style: Style;
  /** #RRGGBB, or #RRGGBBAA when not opaque. */
  color: string;
  overlays: boolean;
  height: number;
}

export interface StatusBarPlugin {
  /** Resolves with an empty object. */
  setStyle(options: { style: Style }): Promise<Record<string, never>>;
  setBackgroundColor(options: { color: string }): Promise<void>;
  show(options?: { animation?: Animation }): Promise<void>;
  hide(options?: { animation?: Animation }): Promise<void>;
  getInfo(): Promise<StatusBarInfo>;
  setOverlaysWebView(options: { overlay: boolean }): Promise<void>;
  addListener(eventName: 'statusBarVisibilityChanged' | 'statusBarOverlayChanged',
              listener: (info: StatusBarInfo) => void): Promise<PluginListenerHandle>;
  removeAllListeners(): Promise<void>;
}
