// Bundles the browser client into public/assets/js/tavlo.js and the URL
// builder page's script into public/assets/js/url-builder.js, which the server
// embeds. Only what package-lock.json installed is used: no network, no
// globally installed tools.
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));

const bundle = {
  absWorkingDir: here,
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
  metafile: true,
};

// The client's modules import one way only (panels and mute state below the
// slide timer, the timer below the keys): a module that imports one that
// imports it back is evaluated half-made, and which half depends on the order
// of the imports. Such a loop fails the build.
function importLoop(inputs) {
  const own = (file) => file.startsWith('src/');
  const state = new Map();
  const visit = (file, trail) => {
    if (state.get(file) === 'done') return null;
    if (state.get(file) === 'open') return [...trail.slice(trail.indexOf(file)), file];
    state.set(file, 'open');
    for (const { path: next } of inputs[file]?.imports ?? []) {
      if (!own(next)) continue;
      const loop = visit(next, [...trail, file]);
      if (loop) return loop;
    }
    state.set(file, 'done');
    return null;
  };
  for (const file of Object.keys(inputs).filter(own)) {
    const loop = visit(file, []);
    if (loop) return loop;
  }
  return null;
}

for (const [entry, outfile] of [
  ['src/main.ts', 'public/assets/js/tavlo.js'],
  // The URL builder page: its own script with htmx and the searchable pickers.
  ['src/url-builder.ts', 'public/assets/js/url-builder.js'],
]) {
  const result = await build({ ...bundle, entryPoints: [entry], outfile });
  const loop = importLoop(result.metafile.inputs);
  if (loop) {
    console.error(`import loop in the browser client: ${loop.join(' -> ')}`);
    process.exit(1);
  }
}
