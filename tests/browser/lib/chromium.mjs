// Chromium for the browser tests: Debian's build found on PATH (no browser
// download), driven by playwright-core from frontend/node_modules.
import { createRequire } from 'node:module';
import { accessSync, constants } from 'node:fs';
import path from 'node:path';

const require = createRequire(new URL('../../../frontend/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const CANDIDATES = ['chromium', 'chromium-browser', 'google-chrome', 'google-chrome-stable'];

export function findChromium() {
  if (process.env.TAVLO_CHROMIUM) {
    return process.env.TAVLO_CHROMIUM;
  }
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    for (const name of CANDIDATES) {
      const file = path.join(dir, name);
      try {
        accessSync(file, constants.X_OK);
        return file;
      } catch {
        // not here
      }
    }
  }
  throw new Error(`no chromium on PATH (looked for ${CANDIDATES.join(', ')}); set TAVLO_CHROMIUM`);
}

export async function launchChromium() {
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ];
  if (typeof process.getuid === 'function' && process.getuid() === 0) {
    args.push('--no-sandbox');
  }
  return chromium.launch({ executablePath: findChromium(), args, headless: true });
}

/**
 * A fresh page with service workers blocked (pass serviceWorkers: 'allow' where
 * they are under test) and the browser console collected; `timezoneId` (such as
 * "UTC") fixes the page's time zone.
 */
export async function newPage(browser, { width = 1920, height = 1080, serviceWorkers = 'block', timezoneId } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, serviceWorkers, timezoneId });
  const page = await context.newPage();
  const consoleLines = [];
  page.on('console', (msg) => consoleLines.push({ type: msg.type(), text: msg.text() }));
  page.on('pageerror', (err) => consoleLines.push({ type: 'pageerror', text: String(err) }));
  return { context, page, consoleLines };
}
