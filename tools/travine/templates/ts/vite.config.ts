// The bundler's configuration. `travine` (the page API) is the runtime's own
// module at /_travine/travine.mjs: left as an import in the build, and served
// by the dev server at that address from the runtime's page API folder
// (TRAVINE_PAGE_API, which `travine dev` sets), so the page works there as in
// the app.
import fs from 'node:fs';
import path from 'node:path';
import { defineConfig, type Plugin } from 'vite';

function travinePageApi(): Plugin {
  const folder = process.env.TRAVINE_PAGE_API ?? path.resolve('travine-api');
  let serving = false;
  return {
    name: 'travine-page-api',
    enforce: 'pre',
    configResolved(config) {
      serving = config.command === 'serve';
    },
    resolveId(id) {
      const target = id === 'travine' ? '/_travine/travine.mjs' : id;
      if (!target.startsWith('/_travine/')) return null;
      // The build leaves the import to the runtime; the dev server answers
      // it at the same address.
      return serving ? target : { id: target, external: true };
    },
    load(id) {
      if (!serving || !id.startsWith('/_travine/')) return null;
      const name = id.slice('/_travine/'.length).split('?')[0];
      if (name.split('/').includes('..')) return null;
      return fs.readFileSync(path.join(folder, name), 'utf8');
    },
  };
}

export default defineConfig({
  plugins: [travinePageApi()],
  server: {
    host: '127.0.0.1',
    port: Number(process.env.TRAVINE_DEV_PORT ?? 5173),
    strictPort: true,
  },
  // The page API is the only import from outside the app, and it is no npm
  // package to pre-bundle.
  optimizeDeps: { noDiscovery: true },
  build: { outDir: 'dist', rollupOptions: { external: [/^\/_travine\//] } },
});
