// The request lock around asset requests on the real server: greyed buttons
// while a request runs, the one queued request, and the lock that a reply
// without a swap leaves held.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { clickNext, clickPrev, navDisabled } from './lib/controls.mjs';
import { answerHistory, holdRequests, openSlideshow, skipReal, useTavlo } from './lib/slideshow.mjs';
import { sleep, waitFor } from './lib/wait.mjs';

const holder = useTavlo();

/** Hours of sleep around the server's present time (it runs in UTC), as HHMM. */
function sleepHoursAroundNow() {
  const hhmm = (d) => `${String(d.getUTCHours()).padStart(2, '0')}${String(d.getUTCMinutes()).padStart(2, '0')}`;
  const now = Date.now();
  return { start: hhmm(new Date(now - 3600e3)), end: hhmm(new Date(now + 3600e3)) };
}

describe('request lock', { skip: skipReal }, () => {
  test('while a request is held the buttons are greyed and extra clicks send one request after it', async () => {
    const s = await openSlideshow(holder, { duration: 60 });
    try {
      await s.swapped(1);
      await waitFor(async () => (await navDisabled(s.page)).every((d) => !d), { what: 'buttons freed after the first slide' });

      const release = await holdRequests(s.page, /\/asset\/new$/);
      await clickNext(s.page);
      await s.sent(2);
      assert.deepEqual(await navDisabled(s.page), [true, true], 'greyed while the request runs');
      // Each click past the trigger's one-second throttle; the previous-asset
      // click is refused while the lock is held.
      await sleep(1100);
      await clickNext(s.page);
      await clickPrev(s.page);
      await sleep(1100);
      await clickNext(s.page);
      await sleep(500);
      assert.equal(s.requests.length, 2, 'no request went out beside the held one');

      release();
      await s.swapped(3);
      // Time for a wrong fourth request to show.
      await sleep(2000);
      assert.deepEqual(
        s.requests.map((r) => r.path),
        ['/asset/new', '/asset/new', '/asset/new'],
      );
      assert.deepEqual(await navDisabled(s.page), [false, false]);
    } finally {
      await s.close();
    }
  });

  test('after a 204 the buttons stay greyed and the next slide still comes one slide time later and frees them', async () => {
    const s = await openSlideshow(holder, { duration: 3 });
    try {
      // Slides until the history would allow a step back (the same asset
      // twice in a row adds no entry); the next request is a slide time away.
      let shown = 1;
      await s.swapped(1);
      while ((await s.history()).length < 2) {
        assert.ok(shown < 10, 'no second history entry');
        await s.swapped(++shown);
      }
      // The next request asks inside sleep hours, as a page whose URL named them would.
      const hours = sleepHoursAroundNow();
      await s.page.evaluate(({ start, end }) => {
        for (const [name, value] of [['sleep_start', start], ['sleep_end', end]]) {
          const input = Object.assign(document.createElement('input'), { type: 'hidden', name, value, className: 'tavlo-param test-sleep' });
          document.getElementById('tavlo-params').append(input);
        }
      }, hours);
      const done = await s.ended(shown + 1, { timeout: 15000 });
      assert.equal(done[shown].status, 204, 'the server sleeps');
      await s.page.evaluate(() => document.querySelectorAll('.test-sleep').forEach((i) => i.remove()));

      assert.deepEqual(await navDisabled(s.page), [true, true], 'greyed after the no-swap reply');
      await clickPrev(s.page);
      const swaps = await s.swapped(shown + 1, { timeout: 15000 });
      const sends = await s.events('send');
      assert.deepEqual(
        s.requests.slice(shown, shown + 2).map((r) => r.path),
        ['/asset/new', '/asset/new'],
        'the previous-asset area sent a request while the lock was held',
      );
      const waited = sends[shown + 1].t - done[shown].t;
      assert.ok(waited >= 3000 && waited < 6000, `the next slide was asked for ${waited} ms after the 204`);
      assert.ok(swaps[shown].t > sends[shown + 1].t);
      assert.deepEqual(await navDisabled(s.page), [false, false], 'the swap freed the buttons');
      const after = s.requests[shown + 1];
      await waitFor(() => after.status !== null, { what: 'the answer after the 204 read' });
      assert.equal(after.status, 200);
      assert.deepEqual(after.form.getAll('history'), answerHistory(s.requests[shown - 1].body));
    } finally {
      await s.close();
    }
  });
});
