// The client on the real server with the Immich double behind it. It runs
// when TAVLO_BROWSER_REAL_SERVER=1 and both programs are built; until the
// slideshow page is served, only the start-up and the health route are checked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser } from './lib/session.mjs';
import { newPage } from './lib/chromium.mjs';
import { haveBinaries, startTavlo } from './lib/tavlo-servers.mjs';
import { waitFor } from './lib/wait.mjs';

const holder = useBrowser();
const skip =
  process.env.TAVLO_BROWSER_REAL_SERVER !== '1'
    ? 'set TAVLO_BROWSER_REAL_SERVER=1 to run against the real server'
    : haveBinaries()
      ? false
      : 'tavlo and tavlo-immich-double are not built';

test('the real server runs the client on its slideshow page', { skip }, async (t) => {
  const server = await startTavlo();
  try {
    const health = await fetch(`${server.url}health`);
    assert.equal(await health.text(), 'OK');

    const home = await fetch(server.url);
    const html = await home.text();
    if (!html.includes('id="tavlo"')) {
      t.skip('the slideshow page is not served yet');
      return;
    }
    const { context, page, consoleLines } = await newPage(holder.browser);
    try {
      await page.goto(server.url);
      await waitFor(() => page.evaluate(() => document.querySelector('#tavlo .frame') !== null), {
        timeout: 20000,
        what: 'the first slide',
      });
      assert.equal(await page.evaluate(() => typeof window.tavlo?.clientData), 'function');
      const errors = consoleLines.filter((l) => l.type === 'pageerror');
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  } finally {
    await server.stop();
  }
});
