import type { TravineHost } from './core.js';
import type { AppPlugin } from './app.js';
import type { BrowserPlugin } from './browser.js';
import type { FilesystemPlugin } from './filesystem.js';
import type { HapticsPlugin } from './haptics.js';
import type { KeyboardPlugin } from './keyboard.js';
import type { SharePlugin } from './share.js';
import type { StatusBarPlugin } from './status-bar.js';

export * from './core.js';
export * from './app.js';
export * from './browser.js';
export * from './filesystem.js';
export * from './haptics.js';
export * from './keyboard.js';
export * from './share.js';
export * from './status-bar.js';

/** The plugins by script name; a plugin of one's own adds itself by declaration merging. */
export interface TravinePlugins {
  App: AppPlugin;
  Browser: BrowserPlugin;
  Filesystem: FilesystemPlugin;
  Haptics: HapticsPlugin;
  Keyboard: KeyboardPlugin;
  Share: SharePlugin;
  StatusBar: StatusBarPlugin;
}

/** What the host injects as `window.Travine`. */
export interface TravineBridge {
  readonly Plugins: TravinePlugins;
  readonly Host: TravineHost;
}

declare global {
  interface Window {
    readonly Travine: TravineBridge;
  }
  interface WindowEventMap {
    keyboardWillShow: import('./keyboard.js').KeyboardDomEvent;
    keyboardDidShow: import('./keyboard.js').KeyboardDomEvent;
    keyboardWillHide: Event;
    keyboardDidHide: Event;
    statusTap: Event;
  }
}
