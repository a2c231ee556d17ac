import type { PluginListenerHandle } from './core';

export interface AppInfo {
  /** CFBundleDisplayName */
  name: string;
  /** CFBundleIdentifier */
  id: string;
  /** CFBundleVersion */
  build: string;
  /** CFBundleShortVersionString */
  version: string;
}
export interface AppLanguage { value: string | null; }
export interface AppLaunchUrl { url: string; }
export interface AppState { isActive: boolean; }
export interface URLOpenListenerEvent {
  url?: string;
  iosSourceApplication?: string;
  iosOpenInPlace?: string;
}

export interface AppPlugin {
  /** Not implemented on this platform: always rejects. */
  exitApp(): Promise<never>;
  getInfo(): Promise<AppInfo>;
  getAppLanguage(): Promise<AppLanguage>;
  /** Resolves without data when the app was not opened with a URL. */
  getLaunchUrl(): Promise<AppLaunchUrl | undefined>;
  getState(): Promise<AppState>;
  /** Not implemented on this platform: always rejects. */
  minimizeApp(): Promise<never>;
  /** Not implemented on this platform: always rejects. */
  toggleBackButtonHandler(options?: { enabled?: boolean }): Promise<never>;
  addListener(eventName: 'appStateChange', listener: (state: AppState) => void): Promise<PluginListenerHandle>;
  addListener(eventName: 'pause' | 'resume', listener: () => void): Promise<PluginListenerHandle>;
  /** Retained until consumed: a URL opened before this listener exists still arrives. */
  addListener(eventName: 'appUrlOpen', listener: (event: URLOpenListenerEvent) => void): Promise<PluginListenerHandle>;
  removeAllListeners(): Promise<void>;
}
