// The slide timer on the real server: slides advance by themselves, every
// request carries the page's values, a pause holds the time and a duration of
// 0 never advances.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { answerHistory, openSlideshow, skipReal, useTavlo } from './lib/slideshow.mjs';
import { sleep, waitFor } from './lib/wait.mjs';

const holder = useTavlo();

describe('slide timer', { skip: skipReal }, () => {
  test('slides advance on their timer and the history grows with the marker on the newest', async () => {
    const s = await openSlideshow(holder, { duration: 2 });
    try {
      await s.swapped(4);
      const sends = await s.events('send');
      const dones = await s.events('done');
      for (let i = 1; i < 4; i++) {
        const shown = sends[i].t - dones[i - 1].t;
        assert.ok(shown >= 2000, `slide ${i} was shown ${shown} ms, less than its 2 s`);
        assert.ok(shown < 6000, `slide ${i} was shown ${shown} ms`);
      }

      const reqs = await s.sent(4);
      await waitFor(() => reqs.slice(0, 4).every((r) => r.status !== null), { what: 'four answers read' });
      assert.deepEqual(reqs.slice(0, 4).map((r) => r.status), [200, 200, 200, 200]);
      // The first request has only the unnamed placeholder; each later one
      // posts what the answer before it wrote.
      assert.deepEqual(reqs[0].form.getAll('history'), []);
      for (let i = 1; i < 4; i++) {
        assert.deepEqual(reqs[i].form.getAll('history'), answerHistory(reqs[i - 1].body), `history posted by request ${i}`);
      }
      const device = reqs[0].headers['tavlo-device-id'];
      assert.match(device, /^\S+$/);
      for (const r of reqs.slice(0, 4)) {
        assert.equal(r.form.get('duration'), '2', 'the page query travels with every request');
        assert.match(r.form.get('client_time'), /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d)$/);
        assert.equal(r.form.get('client_width'), '1920');
        assert.equal(r.form.get('client_height'), '1080');
        assert.equal(r.headers['tavlo-version'], '0.47.1');
        assert.equal(r.headers['tavlo-device-id'], device);
        assert.match(r.headers['x-signature'], /^[0-9a-f]{64}$/);
      }

      // One entry per slide shown (a slide that repeats the one before adds
      // none), the marker on the newest only; the page holds what the last
      // answer swapped in wrote.
      const { entries, swaps } = await s.page.evaluate(() => ({
        entries: [...document.querySelectorAll('.tavlo-history--entry')].map((i) => i.value),
        swaps: window.__tavloTest.log.filter((e) => e.kind === 'swap').length,
      }));
      const last = (await s.sent(swaps))[swaps - 1];
      await waitFor(() => last.status !== null, { what: 'the last answer read' });
      assert.deepEqual(entries, answerHistory(last.body));
      assert.ok(entries.length >= 2, `history ${JSON.stringify(entries)}`);
      assert.ok(entries.at(-1).startsWith('*'), `history ${JSON.stringify(entries)}`);
      assert.deepEqual(entries.slice(0, -1).filter((e) => e.includes('*')), []);
      for (let i = 1; i < entries.length; i++) assert.notEqual(entries[i].replace('*', ''), entries[i - 1]);

      const transform = await s.page.evaluate(() => document.querySelector('.progress--bar')?.style.transform ?? null);
      if (transform !== null) assert.match(transform, /^scaleX\([\d.e-]+\) translateZ\(0(px)?\)$/);
    } finally {
      await s.close();
    }
  });

  test('a duration of 0 shows the first slide and sends no second request', async () => {
    const s = await openSlideshow(holder, { duration: 0 });
    try {
      await s.swapped(1);
      // Nothing to wait for: the page must stay quiet for several would-be slide times.
      await sleep(4000);
      assert.equal(s.requests.length, 1);
      assert.equal((await s.events('send')).length, 1);
      assert.ok(s.consoleLines.some((l) => l.type === 'error' && l.text === 'Could not start polling'));
      assert.equal(await s.page.evaluate(() => document.querySelectorAll('#tavlo .frame').length), 1);
    } finally {
      await s.close();
    }
  });

  test('a pause stops the requests and a resume waits only the time that was left', async () => {
    const s = await openSlideshow(holder, { duration: 4 });
    try {
      await s.swapped(1);
      const [first] = await s.ended(1);
      await sleep(first.t + 2000 - (await s.now()));
      const pausedAt = await s.now();
      await s.page.keyboard.press('Space');
      assert.deepEqual(
        await s.page.evaluate(() => [
          document.body.classList.contains('polling-paused'),
          document.querySelector('.navigation').classList.contains('navigation-hidden'),
        ]),
        [true, false],
        'paused with the menu',
      );
      // Longer than the 2 s that were left.
      await sleep(3500);
      assert.equal((await s.events('send')).length, 1, 'a request went out while paused');

      const resumedAt = await s.now();
      await s.page.keyboard.press('Space');
      await waitFor(async () => (await s.events('send')).length >= 2, { timeout: 15000, what: 'the next slide after resuming' });
      const waited = (await s.events('send'))[1].t - resumedAt;
      const left = 4000 - (pausedAt - first.t);
      assert.ok(Math.abs(waited - left) < 1000, `waited ${waited} ms after resuming, ${left} ms were left`);
    } finally {
      await s.close();
    }
  });
});
