// The bridge's global types alone, for pages that use `window.Travine`
// without importing the module: `/// <reference types="travine/global" />`.
import './index.js';
export {};
