// The page API as an ES module, over the bridge the host injects. Outside
// the app (a plain browser) every call rejects with code "UNAVAILABLE".
const unavailable = () => {
  const error = new Error('The Travine bridge is not available: open the page in the app');
  error.code = 'UNAVAILABLE';
  error.data = {};
  return Promise.reject(error);
};
const stub = new Proxy({}, {
  get: (_, name) => (typeof name !== 'string' || name === 'then' ? undefined
    : new Proxy({}, { get: (__, m) => (typeof m !== 'string' || m === 'then' ? undefined : unavailable) })),
});
const noInsets = Object.freeze({ top: 0, right: 0, bottom: 0, left: 0 });
const bridge = globalThis.Travine ?? {
  Plugins: stub,
  Host: { log: unavailable, request: unavailable, exit: unavailable, ready: unavailable, delayReady: unavailable, safeArea: noInsets },
};

export const Plugins = bridge.Plugins;
export const Host = bridge.Host;
export const App = Plugins.App;
export const Browser = Plugins.Browser;
export const Filesystem = Plugins.Filesystem;
export const Haptics = Plugins.Haptics;
export const Keyboard = Plugins.Keyboard;
export const Share = Plugins.Share;
export const StatusBar = Plugins.StatusBar;
export const isAvailable = globalThis.Travine !== undefined;
export default bridge;

// A rejection of the page API: an Error whose code, when given, is text;
// with `code`, only a rejection with that code.
export function isTravineError(error, code) {
  if (!(error instanceof Error)) return false;
  if (error.code !== undefined && typeof error.code !== 'string') return false;
  return code === undefined || error.code === code;
}
