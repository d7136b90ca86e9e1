// What the server sends that the browser must read as it is: slide fragments
// compressed with zstd, and the event streams of /sse (the server's clock and
// the maintenance notice) read by htmx's event-source extension.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { openSlideshow, skipReal, useTavlo } from './lib/slideshow.mjs';
import { startTavlo } from './lib/tavlo-servers.mjs';
import { waitFor } from './lib/wait.mjs';

const holder = useTavlo({ config: 'tavlo:\n  maintenance_file: maintenance.txt\n' });

// The span the maintenance stream last swapped into the overlay's box.
const maintenanceBox = (page) =>
  page.evaluate(() => {
    const span = document.querySelector('#tavlo-offline-overlay [sse-swap="maintenance"] .offline-custom-message');
    return span ? { active: span.classList.contains('active'), text: span.textContent } : null;
  });

describe('streams and compressed slides', { skip: skipReal, concurrency: true }, () => {
  test('a slide compressed with zstd is shown', async () => {
    const s = await openSlideshow(holder, { duration: 600 });
    try {
      await s.swapped(1);
      const slide = await waitFor(() => s.requests.find((r) => r.path === '/asset/new' && r.status === 200), {
        what: 'a slide answered',
      });
      const sent = await slide.request.allHeaders();
      assert.match(sent['accept-encoding'] ?? '', /zstd/, 'the browser offers zstd');
      const res = await slide.request.response();
      assert.equal((await res.allHeaders())['content-encoding'], 'zstd');
      const shown = await waitFor(
        () =>
          s.page.evaluate(() => {
            const img = document.querySelector('#tavlo .frame .frame--image img');
            return img && img.complete && img.naturalWidth > 0 ? img.naturalWidth : 0;
          }),
        { what: 'the slide image to be decoded' },
      );
      assert.ok(shown > 0);
    } finally {
      await s.close();
    }
  });

  test('the server clock arrives over the event stream and ticks', async () => {
    const s = await openSlideshow(holder, { duration: 600, clock_source: 'server', show_time: true, show_seconds: true });
    try {
      const time = () => s.page.evaluate(() => document.querySelector('#clock .clock--time')?.textContent ?? '');
      const first = await waitFor(async () => /^\d\d:\d\d:\d\d$/.test(await time()) && (await time()), {
        what: 'the server clock',
      });
      await waitFor(async () => (await time()) !== first, { what: 'the next second', timeout: 5000 });
    } finally {
      await s.close();
    }
  });

  test('the maintenance notice reaches an open page and leaves it', async () => {
    const s = await openSlideshow(holder, { duration: 600 });
    const file = path.join(holder.server.dir, 'maintenance.txt');
    try {
      const idle = await waitFor(() => maintenanceBox(s.page), { what: 'the maintenance box to be filled' });
      assert.deepEqual(idle, { active: false, text: 'Down for scheduled maintenance' });
      await writeFile(file, 'Back at <b>noon</b>');
      const shown = await waitFor(async () => (await maintenanceBox(s.page))?.active && maintenanceBox(s.page), {
        what: 'the notice',
        timeout: 5000,
      });
      assert.equal(shown.text, 'Back at <b>noon</b>', "the file's markup shows as text");
      await rm(file);
      await waitFor(async () => (await maintenanceBox(s.page))?.active === false, {
        what: 'the notice to go',
        timeout: 5000,
      });
    } finally {
      await rm(file, { force: true });
      await s.close();
    }
  });
});

describe('the maintenance notice when the server goes', { skip: skipReal }, () => {
  test('a page told of maintenance says so in its offline overlay once the server has gone', async () => {
    // Servers of the test's own: stopping them must not disturb the tests above.
    const server = await startTavlo({ config: 'tavlo:\n  maintenance_file: maintenance.txt\n' });
    const s = await openSlideshow({ browser: holder.browser, server }, { duration: 600 });
    try {
      await s.swapped(1);
      await writeFile(path.join(server.dir, 'maintenance.txt'), 'Back at noon\n');
      await waitFor(async () => (await maintenanceBox(s.page))?.active, { what: 'the notice', timeout: 10000 });
      await server.stopTavlo();
      // Shown, and faded in.
      await waitFor(
        () =>
          s.page.evaluate(() => {
            const overlay = document.getElementById('tavlo-offline-overlay');
            return overlay?.classList.contains('visible') && getComputedStyle(overlay).opacity === '1';
          }),
        { timeout: 60000, what: 'the offline overlay' },
      );
      const notice = await s.page.evaluate(() => {
        const span = document.querySelector('#tavlo-offline-overlay .offline-custom-message');
        const box = span.getBoundingClientRect();
        const style = getComputedStyle(span);
        return {
          text: span.textContent,
          shown: box.width > 0 && box.height > 0 && style.display !== 'none' && style.visibility !== 'hidden',
          inside: box.left >= 0 && box.top >= 0 && box.right <= innerWidth && box.bottom <= innerHeight,
        };
      });
      if (process.env.TAVLO_SCREENSHOTS) {
        await s.page.screenshot({ path: path.join(process.env.TAVLO_SCREENSHOTS, 'maintenance-overlay.png') });
      }
      assert.deepEqual(notice, { text: 'Back at noon', shown: true, inside: true });
    } finally {
      await s.close();
      await server.stop();
    }
  });
});
