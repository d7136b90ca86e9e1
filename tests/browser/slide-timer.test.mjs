// The slide timer: slides advance on their own, a pause holds the time, and
// every request carries the page's values.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openFixturePage, useBrowser, assetRequests, answered, shownSlide } from './lib/session.mjs';
import { sleep, waitFor } from './lib/wait.mjs';

const holder = useBrowser();

test('slides advance on their timer and each request carries the history, params and client data', async () => {
  const s = await openFixturePage(holder, { page: { duration: 1, params: { person: ['a', 'b'] } } });
  try {
    await waitFor(answered(s.fixture, 4), { what: 'four slides' });
    const reqs = assetRequests(s.fixture).slice(0, 4);
    for (let i = 1; i < reqs.length; i++) {
      const gap = reqs[i].time - reqs[i - 1].answeredAt;
      assert.ok(gap >= 900, `slide ${i} lasted ${gap} ms, less than its second`);
      assert.ok(gap < 4000, `slide ${i} lasted ${gap} ms`);
    }
    // The first request has only the unnamed placeholder; later ones post
    // the entries of the previous fragment, the marker on the newest.
    assert.deepEqual(reqs[0].form.getAll('history'), []);
    assert.deepEqual(reqs[2].form.getAll('history'), ['asset-1:', '*asset-2:']);
    for (const r of reqs) {
      assert.deepEqual(r.form.getAll('person'), ['a', 'b']);
      assert.match(r.form.get('client_time'), /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$/);
      assert.equal(r.form.get('client_width'), '1920');
      assert.equal(r.form.get('client_height'), '1080');
      assert.equal(r.headers['tavlo-version'], '0.47.1');
      assert.equal(r.headers['tavlo-device-id'], 'fixture-device');
    }
    const transform = await s.page.evaluate(() => document.querySelector('.progress--bar').style.transform);
    assert.match(transform, /^scaleX\([\d.e-]+\) translateZ\(0(px)?\)$/);
  } finally {
    await s.close();
  }
});

test('duration 0 shows the first slide and never asks for another', async () => {
  const s = await openFixturePage(holder, { page: { duration: 0 } });
  try {
    await waitFor(answered(s.fixture, 1), { what: 'the first slide' });
    await sleep(3000);
    assert.equal(assetRequests(s.fixture).length, 1);
    assert.equal(await shownSlide(s.page), '1');
    assert.ok(s.consoleLines.some((l) => l.type === 'error' && l.text === 'Could not start polling'));
  } finally {
    await s.close();
  }
});

test('a pause stops the requests and a resume waits only the time that was left', async () => {
  const s = await openFixturePage(holder, { page: { duration: 4 } });
  try {
    await waitFor(answered(s.fixture, 1), { what: 'the first slide' });
    const shownAt = assetRequests(s.fixture)[0].answeredAt;
    await sleep(shownAt + 2500 - Date.now());
    await s.page.keyboard.press('Space');
    assert.deepEqual(
      await s.page.evaluate(() => [
        document.body.classList.contains('polling-paused'),
        document.querySelector('.navigation').classList.contains('navigation-hidden'),
      ]),
      [true, false],
    );
    await sleep(3000);
    assert.equal(assetRequests(s.fixture).length, 1, 'a request went out while paused');
    const resumedAt = Date.now();
    await s.page.keyboard.press('Space');
    await waitFor(() => assetRequests(s.fixture).length >= 2, { what: 'the next slide after resuming' });
    const waited = assetRequests(s.fixture)[1].time - resumedAt;
    // About 1.5 s were left of the 4 s slide.
    assert.ok(waited > 800 && waited < 3000, `waited ${waited} ms after resuming`);
  } finally {
    await s.close();
  }
});
