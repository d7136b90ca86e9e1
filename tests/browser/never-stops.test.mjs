// The slideshow never stops by itself. Each case below brings the page to a
// moment at which a request for the next slide can go astray (dropped inside
// the main element's throttle window, or sent by the timer of a slide that is
// gone) and checks the one thing that matters: the next POST /asset/new comes
// within the slide time plus a margin, and not before the slide on screen has
// had its time where it was meant to have it.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openFixturePage } from './lib/session.mjs';
import { holdRequests, openSlideshow, skipReal, useTavlo } from './lib/slideshow.mjs';
import { sleep, waitFor } from './lib/wait.mjs';

const holder = useTavlo();

// Wide: a machine under load delays timers and answers alike. A stalled page
// sends nothing at all, however long one waits.
const MARGIN_MS = 4000;

/** Hours of sleep around the server's present time (it runs in UTC), as HHMM. */
function sleepHoursAroundNow() {
  const hhmm = (d) => `${String(d.getUTCHours()).padStart(2, '0')}${String(d.getUTCMinutes()).padStart(2, '0')}`;
  const now = Date.now();
  return { sleep_start: hhmm(new Date(now - 3600e3)), sleep_end: hhmm(new Date(now + 3600e3)) };
}

const removeParams = (page, names) =>
  page.evaluate((list) => {
    for (const name of list) document.querySelectorAll(`#tavlo-params [name="${name}"]`).forEach((i) => i.remove());
  }, names);


// A video slide of the stand-in: `before` and `after` run around the video's
// load hook.
const videoFrame = ({ before = '', after = '' } = {}) =>
  `<div class="frame" data-n="video" hx-on::load="${before}tavlo.stopPolling(); tavlo.videoHandler('v1');${after}">` +
  `<div class="frame--video"><video id="v1" muted playsinline></video></div></div>`;

/**
 * Each case opens its page, brings it to the moment in question and gives:
 * `from`, the time (Date.now) from which the next asset request is awaited;
 * `times()`, the arrival times of the page's asset requests so far;
 * `duration` in seconds; `earliest`, how soon after `from` the next request
 * may come at the earliest (ms); and `close()`.
 */
const cases = [
  {
    name: 'waking from sleep with the sleep answer held until just after a slide answer',
    async open() {
      const duration = 5;
      const s = await openSlideshow(holder, { duration, ...sleepHoursAroundNow() });
      const { page } = s;
      await waitFor(() => page.evaluate(() => document.body.classList.contains('sleep')), { timeout: 20000, what: 'the page asleep' });
      let heldSleep = false;
      let release;
      const gate = new Promise((resolve) => (release = resolve));
      await page.route(/\/sleep(\?|$)/, async (route) => {
        heldSleep = true;
        await gate;
        await route.continue();
      });
      await removeParams(page, ['sleep_start', 'sleep_end']);
      // The poller asks every 15 s.
      await waitFor(() => heldSleep, { timeout: 20000, what: 'the next sleep poll' });
      const before = s.requests.length;
      const slide = await waitFor(() => s.requests.slice(before).find((r) => r.status === 200), {
        timeout: duration * 1000 + MARGIN_MS,
        what: 'a slide answer after waking',
      });
      release();
      await waitFor(() => page.evaluate(() => !document.body.classList.contains('sleep')), { what: 'the page awake' });
      return { s, from: slide.finishedAt, times: () => s.requests.map((r) => r.at), duration, earliest: 0, close: () => s.close() };
    },
  },
  // 4.3 s: the frame's retry, five seconds after it appeared, falls inside the
  // key press's throttle window. 3 s: it falls after the window and would
  // cut the new slide short.
  ...[4300, 3000].map((keyAfterMs) => ({
    name: `an error frame followed by ArrowRight ${keyAfterMs / 1000} s after it appeared`,
    async open() {
      // The server tells displays apart by their query: two pages of one
      // query would share the slides prepared ahead for one of them.
      const duration = keyAfterMs === 4300 ? 8 : 9;
      // A person the library does not know: the server answers its error frame.
      const s = await openSlideshow(holder, { duration, person: 'nobody' });
      const [shown] = await s.swapped(1);
      assert.ok(await s.page.evaluate(() => document.querySelector('#tavlo .frame-error') !== null), 'an error frame');
      await removeParams(s.page, ['person']);
      await sleep(Math.max(0, shown.t + keyAfterMs - (await s.now())));
      await s.page.keyboard.press('ArrowRight');
      await s.swapped(2);
      const slide = s.requests[1];
      await waitFor(() => slide.status !== null, { what: 'the slide answer read' });
      assert.equal(slide.status, 200);
      return { s, from: slide.finishedAt, times: () => s.requests.map((r) => r.at), duration, earliest: duration * 1000 - 1000, close: () => s.close() };
    },
  })),
  {
    name: 'a key press followed at once by the timer under a push transition',
    async open() {
      // The key press opens the main element's 3 s throttle window; the
      // timer runs out after 1 s, inside it.
      const duration = 1;
      const s = await openSlideshow(holder, { duration, transition: 'push-left', push_transition_duration: 3 });
      await s.swapped(1);
      const before = s.requests.length;
      await s.page.keyboard.press('ArrowRight');
      const key = (await s.sent(before + 1))[before];
      await waitFor(() => key.status !== null, { what: 'the key press answered' });
      return { s, from: key.finishedAt, times: () => s.requests.map((r) => r.at), duration, earliest: 0, close: () => s.close() };
    },
  },
  {
    name: 'a video failing right after a timer-driven slide',
    async open() {
      const duration = 2;
      // The first slide comes with the page's load; the second, the video,
      // by the timer, which opens the 1 s throttle window of its event; the
      // video fails inside it.
      const s = await openFixturePage(holder, {
        page: { duration },
        answers: [{}, { body: videoFrame({ after: " document.getElementById('v1').dispatchEvent(new Event('error'));" }) }],
      });
      const video = await waitFor(() => s.fixture.assetRequests()[1]?.answeredAt && s.fixture.assetRequests()[1], { what: 'the video slide' });
      return { s, from: video.answeredAt, times: () => s.fixture.assetRequests().map((r) => r.time), duration, earliest: 0, close: () => s.close() };
    },
  },
  {
    name: 'a video that never starts, replaced by ArrowRight before its start watchdog runs out',
    async open() {
      const duration = 10;
      // Its playback seems begun, so nothing but the watchdog notices that it never plays.
      const seemsBegun = "Object.defineProperty(document.getElementById('v1'), 'paused', { get: () => false }); ";
      const s = await openFixturePage(holder, { page: { duration }, answers: [{ body: videoFrame({ before: seemsBegun }) }] });
      await waitFor(() => s.fixture.assetRequests()[0]?.answeredAt, { what: 'the video slide' });
      await sleep(1500);
      await s.page.keyboard.press('ArrowRight');
      const slide = await waitFor(() => s.fixture.assetRequests()[1]?.answeredAt && s.fixture.assetRequests()[1], { what: 'the slide after the video' });
      return { s, from: slide.answeredAt, times: () => s.fixture.assetRequests().map((r) => r.time), duration, earliest: duration * 1000 - 1000, close: () => s.close() };
    },
  },
  {
    name: 'a video slide replaced before it settled',
    async open() {
      const duration = 10;
      // The video frame's load hook runs when it settles, 2 s after its swap;
      // by then a newer slide is on screen.
      const s = await openFixturePage(holder, {
        page: { duration, transition: 'slide-left', durations: { slide: 2 } },
        answers: [{ body: videoFrame() }],
      });
      await waitFor(() => s.fixture.assetRequests()[0]?.answeredAt, { what: 'the video slide' });
      await sleep(300);
      await s.page.keyboard.press('ArrowRight');
      const slide = await waitFor(() => s.fixture.assetRequests()[1]?.answeredAt && s.fixture.assetRequests()[1], { what: 'the slide after the video' });
      return { s, from: slide.answeredAt, times: () => s.fixture.assetRequests().map((r) => r.time), duration, earliest: duration * 1000 - 1000, close: () => s.close() };
    },
  },
];

describe('the slideshow never stops by itself', { skip: skipReal }, () => {
  for (const c of cases) {
    test(c.name, async () => {
      const run = await c.open();
      try {
        const limit = run.duration * 1000 + MARGIN_MS;
        const next = await waitFor(() => run.times().find((t) => t > run.from), {
          timeout: limit + 2000,
          what: `the next asset request (slide time ${run.duration} s)`,
        });
        const waited = next - run.from;
        assert.ok(waited <= limit, `the next asset request came ${waited} ms later`);
        assert.ok(waited >= run.earliest, `the next asset request came after ${waited} ms, before the slide's ${run.duration} s`);
      } finally {
        await run.close();
      }
    });
  }

  test('a pause pressed while a delayed request runs holds the slide that request brings', async () => {
    const duration = 3;
    const s = await openSlideshow(holder, { duration });
    try {
      await s.swapped(1);
      const release = await holdRequests(s.page, /\/asset\/new$/);
      await s.sent(2);
      await s.page.keyboard.press('KeyP');
      // The request still runs: nothing is restarted by the pause, nothing lost.
      assert.ok(await s.page.evaluate(() => document.body.classList.contains('polling-paused')), 'the menu shows the pause at once');
      release();
      await s.swapped(2);
      const paused = await s.page.evaluate(() => [
        document.body.classList.contains('polling-paused'),
        document.querySelector('.navigation').classList.contains('navigation-hidden'),
      ]);
      assert.deepEqual(paused, [true, false], 'paused with the menu after the answer');
      // Well past the new slide's time.
      await sleep(duration * 1000 + 2000);
      assert.equal(s.requests.length, 2, 'a request went out while paused');

      const resumedAt = await s.now();
      await s.page.keyboard.press('Space');
      await waitFor(async () => (await s.events('send')).length >= 3, { timeout: duration * 1000 + MARGIN_MS, what: 'the next slide after resuming' });
      const waited = (await s.events('send'))[2].t - resumedAt;
      assert.ok(waited >= duration * 1000 - 500, `the resumed slide had ${waited} ms of its ${duration} s`);
    } finally {
      await s.close();
    }
  });

  // A video that never starts (it has no source): only its start watchdog
  // moves the slideshow on, five seconds after it was asked to play.
  for (const c of [
    { when: 'after it loaded', answers: [{ body: videoFrame() }], pauseAt: 'shown' },
    { when: 'during the request that brings it', answers: [{}, { delayMs: 2500, body: videoFrame() }], pauseAt: 'sent' },
  ]) {
    test(`a pause pressed ${c.when} holds a video slide that has not started, until the resume`, async () => {
      const s = await openFixturePage(holder, { page: { duration: 2 }, answers: c.answers });
      try {
        const videoRequest = c.answers.length - 1;
        if (c.pauseAt === 'sent') {
          await waitFor(() => s.fixture.assetRequests().length > videoRequest, { what: 'the request for the video' });
        } else {
          await waitFor(() => s.page.evaluate(() => document.getElementById('v1') !== null), { what: 'the video slide' });
        }
        await s.page.keyboard.press('KeyP');
        await waitFor(() => s.fixture.assetRequests()[videoRequest]?.answeredAt, { what: 'the video slide answered' });
        // Past the video's start watchdog and the slide time.
        await sleep(7000);
        assert.equal(s.fixture.assetRequests().length, videoRequest + 1, 'a request went out while paused');
        assert.ok(await s.page.evaluate(() => document.body.classList.contains('polling-paused')), 'still paused');

        const resumedAt = Date.now();
        await s.page.keyboard.press('Space');
        await waitFor(() => s.fixture.assetRequests().length > videoRequest + 1, { timeout: 5000 + MARGIN_MS, what: 'the slide after the video' });
        const waited = s.fixture.assetRequests()[videoRequest + 1].time - resumedAt;
        assert.ok(waited >= 4000, `the video was given up ${waited} ms after the resume, before its watchdog ran out`);
      } finally {
        await s.close();
      }
    });
  }
});
