import type { TravineBridge, TravineHost, TravinePlugins } from './types/index';
export type * from './types/index';

export declare const Plugins: TravinePlugins;
export declare const Host: TravineHost;
export declare const App: TravinePlugins['App'];
export declare const Browser: TravinePlugins['Browser'];
export declare const Filesystem: TravinePlugins['Filesystem'];
export declare const Haptics: TravinePlugins['Haptics'];
export declare const Keyboard: TravinePlugins['Keyboard'];
export declare const Share: TravinePlugins['Share'];
export declare const StatusBar: TravinePlugins['StatusBar'];
export declare const isAvailable: boolean;
declare const bridge: TravineBridge;
export default bridge;
