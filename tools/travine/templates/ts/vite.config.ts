// The bundler's configuration. `travine` (the page API) is the runtime's own
// module at /_travine/travine.mjs: left as an import in the build, and served
// by the dev server from the runtime's page API folder (TRAVINE_PAGE_API,
// which `travine dev` sets) so the page works there as in the app.
import fs from 'node:fs';
import path from 'node:path';
import { defineConfig, type Plugin } from 'vite';

function travinePageApi(): Plugin {
  const folder = process.env.TRAVINE_PAGE_API ?? path.resolve('travine-api');
  return {
    name: 'travine-page-api',
    enforce: 'pre',
    resolveId(id) {
      if (id === 'travine') return { id: '/_travine/travine.mjs', external: true };
      if (id.startsWith('/_travine/')) return { id, external: true };
      return null;
    },
    configureServer(server) {
      server.middlewares.use('/_travine/', (req, res, next) => {
        const name = decodeURIComponent((req.url ?? '').split('?')[0]).replace(/^\/+/, '');
        const file = path.join(folder, name);
        if (name.split('/').includes('..') || !fs.existsSync(file) || !fs.statSync(file).isFile()) return next();
        res.setHeader('Content-Type', name.endsWith('.mjs') ? 'text/javascript' : 'text/plain');
        res.end(fs.readFileSync(file));
      });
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
  build: { outDir: 'dist', rollupOptions: { external: [/^\/_travine\//] } },
});
