// The request lock around asset requests: greyed buttons, the single queued
// request, and the previous-asset guard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openFixturePage, useBrowser, assetRequests, answered, shownSlide, navDisabled, clickNext, clickPrev } from './lib/session.mjs';
import { sleep, waitFor } from './lib/wait.mjs';

const holder = useBrowser();

test('while a request is held the buttons are greyed and extra clicks send one request after it', async () => {
  // The first slide is held too: the client is up before htmx sends it.
  const s = await openFixturePage(holder, { page: { duration: 30 }, answers: [{ delayMs: 1500 }] });
  try {
    assert.deepEqual(await navDisabled(s.page), [true, true]);
    await waitFor(answered(s.fixture, 1), { what: 'the first slide' });
    await waitFor(async () => (await navDisabled(s.page)).every((d) => !d), { what: 'buttons freed' });
    s.fixture.answers.push({ delayMs: 3000 });
    await clickNext(s.page);
    await waitFor(() => assetRequests(s.fixture).length >= 2, { what: 'the clicked request' });
    assert.deepEqual(await navDisabled(s.page), [true, true]);
    // Past the trigger's one-second throttle each time.
    await sleep(1100);
    await clickNext(s.page);
    await clickPrev(s.page);
    await sleep(1100);
    await clickNext(s.page);
    await waitFor(answered(s.fixture, 3), { timeout: 8000, what: 'the held and the queued request' });
    await sleep(2000);
    assert.deepEqual(
      assetRequests(s.fixture).map((r) => r.path),
      ['/asset/new', '/asset/new', '/asset/new'],
    );
    assert.deepEqual(await navDisabled(s.page), [false, false]);
    assert.equal(await shownSlide(s.page), '3');
  } finally {
    await s.close();
  }
});

test('after a 204 the buttons stay greyed and the next slide still comes one slide time later', async () => {
  // Two slides, so that the history would allow a step back, then an empty answer.
  const s = await openFixturePage(holder, { page: { duration: 2 }, answers: [{}, {}, { status: 204 }] });
  try {
    await waitFor(answered(s.fixture, 3), { what: 'the empty answer' });
    const emptyAt = assetRequests(s.fixture)[2].answeredAt;
    await sleep(500);
    assert.deepEqual(await navDisabled(s.page), [true, true]);
    await clickPrev(s.page);
    await waitFor(answered(s.fixture, 4), { what: 'the slide after the empty answer' });
    const next = assetRequests(s.fixture)[3];
    assert.equal(next.path, '/asset/new', 'the previous-asset area sent a request while the lock was held');
    const gap = next.time - emptyAt;
    assert.ok(gap > 1500 && gap < 3500, `the next slide came ${gap} ms after the empty answer`);
    await waitFor(async () => (await shownSlide(s.page)) === '3', { what: 'the next slide on screen' });
    assert.deepEqual(await navDisabled(s.page), [false, false]);
  } finally {
    await s.close();
  }
});

test('the previous-asset area asks only when there is an earlier slide', async () => {
  const s = await openFixturePage(holder, { page: { duration: 30 } });
  try {
    await waitFor(answered(s.fixture, 1), { what: 'the first slide' });
    await sleep(300);
    await clickPrev(s.page);
    await sleep(1200);
    assert.equal(assetRequests(s.fixture).length, 1, 'one history entry is no history');
    await clickNext(s.page);
    await waitFor(answered(s.fixture, 2), { what: 'the second slide' });
    await sleep(300);
    // The marker on the oldest entry: nothing earlier to show.
    await s.page.evaluate(() => {
      document.querySelector('.tavlo-history--entry').value = '*asset-1:';
    });
    await clickPrev(s.page);
    await sleep(1200);
    assert.equal(assetRequests(s.fixture).length, 2);
    await s.page.evaluate(() => {
      document.querySelector('.tavlo-history--entry').value = 'asset-1:';
    });
    s.fixture.answers.push({ status: 204 });
    await clickPrev(s.page);
    await waitFor(() => assetRequests(s.fixture).length >= 3, { what: 'the previous-asset request' });
    const prev = assetRequests(s.fixture)[2];
    assert.equal(prev.path, '/asset/previous');
    assert.deepEqual(prev.form.getAll('history'), ['asset-1:', '*asset-2:']);
  } finally {
    await s.close();
  }
});
