// The bundle as the page sees it: the page object and htmx's event-stream
// extension.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openFixturePage, useBrowser } from './lib/session.mjs';
import { waitFor } from './lib/wait.mjs';

const holder = useBrowser();

test('the page object offers the functions the markup calls', async () => {
  const s = await openFixturePage(holder, { page: { duration: 60 } });
  try {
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
    const errors = s.consoleLines.filter((l) => l.type === 'error' || l.type === 'pageerror');
    assert.deepEqual(errors, []);
  } finally {
    await s.close();
  }
});

test('the event-stream extension works inside the bundle', async () => {
  const s = await openFixturePage(holder, {
    page: {
      duration: 30,
      extraBody: '<div id="sse-box" hx-ext="sse" sse-connect="/sse?stream=clock" sse-swap="clock"></div>',
    },
  });
  try {
    await waitFor(() => s.page.evaluate(() => document.querySelector('#sse-box .sse-payload') !== null), {
      what: 'the streamed fragment',
    });
  } finally {
    await s.close();
  }
});
