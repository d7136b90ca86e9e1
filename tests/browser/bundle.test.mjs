// The bundle as the page sees it: the page object on the real slideshow page,
// and htmx's event-stream extension inside the bundle.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from './lib/chromium.mjs';
import { openFixturePage } from './lib/session.mjs';
import { openSlideshow, skipReal, useTavlo } from './lib/slideshow.mjs';
import { waitFor } from './lib/wait.mjs';

const holder = useTavlo();

describe('on the real page', { skip: skipReal }, () => {
  test('the page object offers the functions the markup calls, and the page starts without a script error', async () => {
    const s = await openSlideshow(holder, { duration: 60 });
    try {
      await s.swapped(1);
      const names = await s.page.evaluate(() => Object.keys(window.tavlo).sort());
      assert.deepEqual(names, [
        'checkHistoryExists',
        'cleanupFrames',
        'clientData',
        'releaseRequestLock',
        'setRequestLock',
        'sleepMode',
        'startPolling',
        'stopPolling',
        'tavloClass',
        'triggerNewAsset',
        'videoHandler',
        'weatherRotationPosition',
      ]);
      assert.equal(await s.page.evaluate(() => typeof window.htmx), 'object');
      const failures = s.consoleLines.filter(
        (l) => l.type === 'pageerror' || (l.type === 'error' && !l.text.startsWith('Failed to load resource')),
      );
      assert.deepEqual(failures, []);
    } finally {
      await s.close();
    }
  });
});

// The server has no event streams of its own yet: a stand-in serves one.
test('the event-stream extension works inside the bundle', async () => {
  const browser = await launchChromium();
  const s = await openFixturePage(
    { browser },
    {
      page: {
        duration: 30,
        extraBody: '<div id="sse-box" hx-ext="sse" sse-connect="/sse?stream=clock" sse-swap="clock"></div>',
      },
    },
  );
  try {
    await waitFor(() => s.page.evaluate(() => document.querySelector('#sse-box .sse-payload') !== null), {
      what: 'the streamed fragment',
    });
  } finally {
    await s.close();
    await browser.close();
  }
});
