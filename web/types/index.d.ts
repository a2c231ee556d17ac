import type { TravineHost } from './core';
import type { AppPlugin } from './app';
import type { BrowserPlugin } from './browser';
import type { FilesystemPlugin } from './filesystem';
import type { HapticsPlugin } from './haptics';
import type { KeyboardPlugin } from './keyboard';
import type { SharePlugin } from './share';
import type { StatusBarPlugin } from './status-bar';

export * from './core';
export * from './app';
export * from './browser';
export * from './filesystem';
export * from './haptics';
export * from './keyboard';
export * from './share';
export * from './status-bar';

export interface TravinePlugins {
  App: AppPlugin;
  Browser: BrowserPlugin;
  Filesystem: FilesystemPlugin;
  Haptics: HapticsPlugin;
  Keyboard: KeyboardPlugin;
  Share: SharePlugin;
  StatusBar: StatusBarPlugin;
}

export interface TravineBridge {
  readonly Plugins: TravinePlugins;
  readonly Host: TravineHost;
}

declare global {
  interface Window {
    readonly Travine: TravineBridge;
  }
  interface WindowEventMap {
    keyboardWillShow: import('./keyboard').KeyboardDomEvent;
    keyboardDidShow: import('./keyboard').KeyboardDomEvent;
    keyboardWillHide: Event;
    keyboardDidHide: Event;
    statusTap: Event;
  }
}
