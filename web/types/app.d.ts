import type { PluginListenerHandle } from './core.js';

/** What the app's Info.plist says about it. */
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
/** The first of the app's localizations in the user's order, or null when it has none. */
export interface AppLanguage { value: string | null; }
/** The URL the app was opened with. */
export interface AppLaunchUrl { url: string; }
/** Whether the app is in the foreground and active. */
export interface AppState { isActive: boolean; }
/** An "appUrlOpen" event: the URL and, when the system gave them, its source. */
export interface URLOpenListenerEvent {
  url?: string;
  iosSourceApplication?: string;
  iosOpenInPlace?: string;
}

/** "App": the app's own information, language, state and launch URL. */
export interface AppPlugin {
  /**
   * Not implemented on this platform.
   * @throws TravineError "UNIMPLEMENTED", always.
   */
  exitApp(): Promise<never>;
  /**
   * The app's name, id, build and version from its Info.plist.
   * @throws TravineError "Unable to get App Info" (no code) when the app has no Info.plist.
   */
  getInfo(): Promise<AppInfo>;
  /** The app's language: the first of its localizations in the user's order. Never rejects. */
  getAppLanguage(): Promise<AppLanguage>;
  /** The URL the app was opened with; resolves without data when there was none. Never rejects. */
  getLaunchUrl(): Promise<AppLaunchUrl | undefined>;
  /** Whether the app is active now. Never rejects. */
  getState(): Promise<AppState>;
  /**
   * Not implemented on this platform.
   * @throws TravineError "UNIMPLEMENTED", always.
   */
  minimizeApp(): Promise<never>;
  /**
   * Not implemented on this platform.
   * @throws TravineError "UNIMPLEMENTED", always.
   */
  toggleBackButtonHandler(options?: { enabled?: boolean }): Promise<never>;
  /** Each change of the app's state (active, inactive, background). */
  addListener(eventName: 'appStateChange', listener: (state: AppState) => void): Promise<PluginListenerHandle>;
  /** "pause" when the app goes to the background, "resume" when it comes back. */
  addListener(eventName: 'pause' | 'resume', listener: () => void): Promise<PluginListenerHandle>;
  /** Each URL the app is asked to open. Retained until consumed: a URL opened before this listener exists still arrives. */
  addListener(eventName: 'appUrlOpen', listener: (event: URLOpenListenerEvent) => void): Promise<PluginListenerHandle>;
  /** Removes every listener of this plugin. */
  removeAllListeners(): Promise<void>;
}
