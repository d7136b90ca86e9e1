// The display when its server is away, against the real programs: the
// watchdog's offline overlay and the reload once the server is back, the
// service worker's recovering page on a reload while the server is down, the
// unauthorized page, and the error card's text inside its card.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium, newPage } from './lib/chromium.mjs';
import { openSlideshow, skipReal } from './lib/slideshow.mjs';
import { startTavlo } from './lib/tavlo-servers.mjs';
import { waitFor } from './lib/wait.mjs';

let browser = null;
before(async () => {
  if (!skipReal) browser = await launchChromium();
});
after(async () => {
  await browser?.close();
});

/** Programs of the test's own: stopping Tavlo must not disturb other tests. */
async function withServers(options, body) {
  const server = await startTavlo(options);
  try {
    await body({ browser, server });
  } finally {
    await server.stop();
  }
}

const overlayVisible = (page) =>
  page.evaluate(() => document.getElementById('tavlo-offline-overlay')?.classList.contains('visible') ?? false);

/** Waits for a new document in the page (a reload) and for a slide swapped into it. */
async function reloadedWithSlide(page, origin, what) {
  await waitFor(
    async () => {
      try {
        return await page.evaluate(
          (before) => performance.timeOrigin !== before && (window.__tavloTest?.log ?? []).some((e) => e.kind === 'swap'),
          origin,
        );
      } catch {
        return false; // the page is between documents
      }
    },
    { timeout: 60000, what },
  );
}

describe('the server away', { skip: skipReal }, () => {
  test('a stopped server brings the offline overlay, and its return reloads the page and the slides', async () => {
    await withServers({}, async (holder) => {
      const s = await openSlideshow(holder, { duration: 2 });
      try {
        await s.swapped(1);
        assert.equal(await overlayVisible(s.page), false);
        const origin = await s.page.evaluate(() => performance.timeOrigin);

        await holder.server.stopTavlo();
        await waitFor(() => overlayVisible(s.page), { timeout: 60000, what: 'the offline overlay' });
        const dots = await s.page.evaluate(() => document.querySelectorAll('#reconnect-animation > div.active').length);
        assert.equal(dots, 1, 'one reconnect dot is lit');

        await holder.server.restartTavlo();
        await reloadedWithSlide(s.page, origin, 'the reloaded page to show a slide');
        assert.equal(await overlayVisible(s.page), false);
      } finally {
        await s.close();
      }
    });
  });

  test('with the service worker installed, a reload while the server is down shows the recovering page', async () => {
    await withServers({}, async ({ server }) => {
      const { context, page } = await newPage(browser, { serviceWorkers: 'allow' });
      try {
        await page.goto(`${server.url}?duration=30`);
        await waitFor(() => page.evaluate(() => navigator.serviceWorker.controller !== null), {
          timeout: 30000,
          what: 'the service worker to control the page',
        });

        await server.stopTavlo();
        await page.reload();
        assert.equal(await page.title(), 'Immich Tavlo - Recovering');
        assert.equal(await overlayVisible(page), true);

        // The recovering page probes the server and goes back to the slideshow.
        await server.restartTavlo();
        await waitFor(
          async () => {
            try {
              return (await page.title()) === 'Immich Tavlo' && (await page.locator('#tavlo .frame').count()) > 0;
            } catch {
              return false;
            }
          },
          { timeout: 60000, what: 'the slideshow back with a slide' },
        );
      } finally {
        await context.close();
      }
    });
  });

  test('a wrong password shows the unauthorized page and loads nothing else', async () => {
    await withServers({ config: 'tavlo:\n  password: right\n' }, async ({ server }) => {
      const { context, page } = await newPage(browser, { width: 1280, height: 800 });
      try {
        const loads = [];
        page.on('request', (r) => loads.push(r.url()));
        const res = await page.goto(`${server.url}?password=wrong`);
        assert.equal(res.status(), 401);
        assert.equal((await page.locator('h2').textContent()).trim(), 'Unauthorized');
        assert.equal(loads.length, 1, `only the page itself: ${loads}`);
        // The red card in the middle of a black screen.
        const card = await page.locator('h2').evaluate((h) => {
          const box = h.parentElement.getBoundingClientRect();
          return { x: box.x + box.width / 2, y: box.y + box.height / 2, bg: getComputedStyle(h.parentElement).backgroundColor };
        });
        assert.ok(Math.abs(card.x - 640) < 2 && Math.abs(card.y - 400) < 2, `centred: ${JSON.stringify(card)}`);
        assert.equal(card.bg, 'rgba(204, 0, 0, 0.4)');
      } finally {
        await context.close();
      }
    });
  });

  test('the error card holds its list and the full error inside it', async () => {
    await withServers({}, async (holder) => {
      const s = await openSlideshow(holder, { duration: 60, date: '2100-01-01_to_2100-01-02' });
      try {
        await s.swapped(1);
        const layout = await s.page.evaluate(() => {
          const card = document.querySelector('.error');
          const message = card?.querySelector('.error--message');
          const inside = (el) => {
            const a = card.getBoundingClientRect();
            const b = el.getBoundingClientRect();
            return b.width > 0 && b.left >= a.left && b.right <= a.right && b.top >= a.top && b.bottom <= a.bottom;
          };
          return {
            items: message?.querySelectorAll('ul > li').length ?? 0,
            code: message?.querySelector('code')?.textContent ?? '',
            listInside: message ? inside(message.querySelector('ul')) : false,
            codeInside: message ? inside(message.querySelector('code')) : false,
          };
        });
        assert.equal(layout.items, 4);
        assert.ok(layout.code.length > 0, 'the full error is shown');
        assert.ok(layout.listInside && layout.codeInside, JSON.stringify(layout));
      } finally {
        await s.close();
      }
    });
  });
});
