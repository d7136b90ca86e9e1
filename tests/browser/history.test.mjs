// Steps through the history on the real server: back with the previous-asset
// area and forward with the next-asset area, the slide direction reversed on
// the way back; and a step back and a new slide of one page at the same time.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { clickNext, clickPrev, navDisabled } from './lib/controls.mjs';
import { answerHistory, entryAssets, holdRequests, openSlideshow, shownEntry, skipReal, useTavlo } from './lib/slideshow.mjs';
import { sleep, waitFor } from './lib/wait.mjs';

const holder = useTavlo();

const containerClasses = (page) => page.evaluate(() => [...document.getElementById('tavlo-container').classList]);

/** The answer of the n-th asset request (from 1), once it has been read. */
async function answer(s, n) {
  const [r] = (await s.sent(n)).slice(n - 1, n);
  await waitFor(() => r.status !== null, { what: `answer ${n} read` });
  return r;
}

// A history of two entries, the marker on the newest, after one step back.
const stepBack = ([older, newest]) => [`*${older}`, newest.slice(1)];
// The same history after a new slide: the same asset again adds no entry.
const afterNewSlide = ([older, newest], fresh) => {
  assert.ok(fresh?.startsWith('*'), `the new slide marks its entry: ${fresh}`);
  return fresh === newest ? [older, newest] : [older, newest.slice(1), fresh];
};

/**
 * Asks for slides until the history holds two entries (the same asset twice
 * in a row adds none), each click past the trigger's throttle; gives the
 * number of slides shown.
 */
async function untilTwoEntries(s, throttleMs) {
  let slides = 1;
  while ((await s.history()).length < 2) {
    assert.ok(slides < 10, 'no second history entry');
    await sleep(throttleMs);
    await clickNext(s.page);
    await s.swapped(++slides);
  }
  return slides;
}

// The navigation triggers drop a click that follows another within their
// throttle (0.3 s with these settings).
const THROTTLE_MS = 400;

describe('history', { skip: skipReal }, () => {
  test('a step back shows the earlier slide from the other side and a step forward returns', async () => {
    const s = await openSlideshow(holder, { duration: 60, transition: 'slide-left', slide_transition_duration: 0.3 });
    try {
      await s.swapped(1);
      // One entry is no history: nothing is sent.
      await clickPrev(s.page);
      await sleep(1000);
      assert.equal(s.requests.length, 1);

      let slides = await untilTwoEntries(s, THROTTLE_MS);
      const [first, second] = await s.history();
      assert.ok(second.startsWith('*') && !first.startsWith('*'));

      await sleep(THROTTLE_MS);
      await clickPrev(s.page);
      await s.swapped(++slides);
      const back = await answer(s, slides);
      assert.equal(back.path, '/asset/previous');
      assert.deepEqual(answerHistory(back.body), stepBack([first, second]));
      assert.deepEqual(await s.history(), stepBack([first, second]));
      let classes = await containerClasses(s.page);
      assert.ok(classes.includes('transition-slide-right') && !classes.includes('transition-slide-left'), classes.join(' '));
      // The answer's inline script has run and is dropped a second later.
      await waitFor(() => s.page.evaluate(() => document.querySelector('#tavlo script') === null), {
        timeout: 5000,
        what: 'the inline script removed',
      });

      // The oldest entry is on screen: nothing earlier to show.
      await sleep(THROTTLE_MS);
      await clickPrev(s.page);
      await sleep(1000);
      assert.equal(s.requests.length, slides);

      await clickNext(s.page);
      await s.swapped(++slides);
      const forward = await answer(s, slides);
      assert.equal(forward.path, '/asset/new');
      assert.equal(shownEntry(forward.body), second);
      assert.deepEqual(await s.history(), [first, second]);
      classes = await containerClasses(s.page);
      assert.ok(classes.includes('transition-slide-left') && !classes.includes('transition-slide-right'), classes.join(' '));

      // On the newest slide again: the next one is new.
      await sleep(THROTTLE_MS);
      await clickNext(s.page);
      await s.swapped(++slides);
      const next = (await answer(s, slides)).body;
      assert.deepEqual(answerHistory(next), afterNewSlide([first, second], shownEntry(next)));
    } finally {
      await s.close();
    }
  });

  test('a step back and a new slide of one page sent at once are both answered rightly', async () => {
    const s = await openSlideshow(holder, { duration: 60 });
    try {
      await s.swapped(1);
      const slides = await untilTwoEntries(s, 1100);
      const posted = await s.history();

      // Both requests wait in the browser until both are out, then go to the
      // server together. The lock refuses a step back while a slide request
      // runs, but not a slide request while a step back runs.
      const release = await holdRequests(s.page, /\/asset\/(new|previous)$/);
      await sleep(1100);
      await clickPrev(s.page);
      await s.sent(slides + 1);
      await clickNext(s.page);
      const [prev, next] = (await s.sent(slides + 2)).slice(slides, slides + 2);
      assert.deepEqual([prev.path, next.path], ['/asset/previous', '/asset/new']);
      assert.deepEqual(prev.form.getAll('history'), posted);
      assert.deepEqual(next.form.getAll('history'), posted);
      release();
      await s.ended(slides + 2);
      await waitFor(() => prev.status !== null && next.status !== null, { what: 'both answers read' });
      assert.deepEqual([prev.status, next.status], [200, 200]);

      // The step back shows the entry before the marker; the new slide
      // follows the history as it was posted.
      assert.deepEqual(answerHistory(prev.body), stepBack(posted));
      assert.deepEqual(answerHistory(next.body), afterNewSlide(posted, shownEntry(next.body)));
      for (const body of [prev.body, next.body]) assert.match(body, /<div class="frame/);

      // The page holds what the later swap wrote, and runs on.
      const swaps = await s.swapped(slides + 2);
      const later = swaps.at(-1).path === '/asset/previous' ? prev : next;
      assert.deepEqual(await s.history(), answerHistory(later.body));
      assert.deepEqual(await navDisabled(s.page), [false, false]);
      await s.page.unroute(/\/asset\/(new|previous)$/);
      await sleep(1100);
      await clickNext(s.page);
      await s.swapped(slides + 3);
      const after = await answer(s, slides + 3);
      assert.equal(after.status, 200);
      assert.ok(entryAssets(shownEntry(after.body)).every((id) => id.length > 0));
      assert.equal(holder.server.exitStatus(), null);
    } finally {
      await s.close();
    }
  });

  test('rounds of overlapping step-back and new-slide requests of one device all get their slides', async () => {
    // The page's own headers and history, sent many times over at once.
    const s = await openSlideshow(holder, { duration: 60 });
    let headers;
    let history;
    try {
      await s.swapped(1);
      await untilTwoEntries(s, 1100);
      history = await s.history();
      headers = Object.fromEntries(
        Object.entries(s.requests[0].headers).filter(([k]) => ['tavlo-version', 'tavlo-device-id', 'x-timestamp', 'x-signature'].includes(k)),
      );
    } finally {
      await s.close();
    }
    const post = async (path) => {
      const form = new URLSearchParams({ duration: '60', client_width: '1920', client_height: '1080' });
      for (const h of history) form.append('history', h);
      const res = await fetch(new URL(path, holder.server.url), {
        method: 'POST',
        headers: { ...headers, 'content-type': 'application/x-www-form-urlencoded' },
        body: form,
        signal: AbortSignal.timeout(30000),
      });
      return { path, status: res.status, body: await res.text() };
    };
    for (let round = 0; round < 5; round++) {
      const answers = await Promise.all(
        Array.from({ length: 4 }, () => [post('/asset/previous'), post('/asset/new')]).flat(),
      );
      for (const a of answers) {
        assert.equal(a.status, 200, `${a.path} in round ${round}`);
        assert.match(a.body, /<div class="frame"/, `${a.path} in round ${round} holds a slide`);
        const expected = a.path === '/asset/previous' ? stepBack(history) : afterNewSlide(history, shownEntry(a.body));
        assert.deepEqual(answerHistory(a.body), expected, `${a.path} in round ${round}`);
      }
    }
    assert.equal(holder.server.exitStatus(), null);
  });
});
