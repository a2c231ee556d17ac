import type { PluginListenerHandle } from './core';

export interface BrowserOpenOptions {
  /** An http or https URL. */
  url: string;
  /** Bar tint as #RRGGBB or #RRGGBBAA. */
  toolbarColor?: string;
  /** Exactly "popover" for a popover on pad; anything else is full screen. */
  presentationStyle?: 'fullscreen' | 'popover' | string;
  /** Popover content width; used only together with height. */
  width?: number;
  height?: number;
}

export interface BrowserPlugin {
  /** Resolves once the sheet is presented. Rejects "Must provide a valid URL to open" or "Unable to display URL". */
  open(options: BrowserOpenOptions): Promise<void>;
  /** Rejects "No active window to close!" when nothing is open. */
  close(): Promise<void>;
  addListener(eventName: 'browserPageLoaded' | 'browserFinished', listener: () => void): Promise<PluginListenerHandle>;
  removeAllListeners(): Promise<void>;
}
