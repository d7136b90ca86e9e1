// Bundles the browser client into public/assets/js/tavlo.js, which the server
// embeds. Only what package-lock.json installed is used: no network, no
// globally installed tools.
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));

await build({
  absWorkingDir: here,
  entryPoints: ['src/main.ts'],
  outfile: 'public/assets/js/tavlo.js',
  bundle: true,
  format: 'iife',
  platform: 'browser',
  // Wall displays often run old Android web views.
  target: ['es2018'],
  minify: true,
  legalComments: 'none',
  charset: 'utf8',
  logLevel: 'warning',
  // The event-stream extension imports htmx by name; one copy of htmx must
  // serve both, whatever else the lock file nests.
  alias: { 'htmx.org': './node_modules/htmx.org/dist/htmx.esm.js' },
});
