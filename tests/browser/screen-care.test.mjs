// Screen care: the burn-in cycle that dims the overlays which never move, the
// wake lock, the live-photo loop and the weather card's position. Timers run
// on the page's fake clock, which the tests move.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openSlideshow, pauseClock, skipReal, useTavlo } from './lib/slideshow.mjs';
import { waitFor } from './lib/wait.mjs';

const holder = useTavlo();

const withClock = (page) => page.clock.install({ time: new Date('2026-03-14T12:00:00Z') });

const overlayState = (page) =>
  page.evaluate(() => {
    const opacity = (sel) => {
      const el = document.querySelector(sel);
      // The state the transition is heading for, without waiting ten seconds.
      for (const a of el.getAnimations()) a.finish();
      return Number(getComputedStyle(el).opacity);
    };
    const running = (sel) => document.querySelector(sel).getAnimations().length;
    return {
      dim: document.body.classList.contains('burn-in-dim'),
      clock: opacity('#clock-weather-container'),
      metadata: opacity('.asset-metadata-container'),
      transition: getComputedStyle(document.getElementById('clock-weather-container')).transition,
      running: running('#clock-weather-container'),
    };
  });

describe('screen care', { skip: skipReal, concurrency: true }, () => {
  test('the overlays dim for the burn-in duration after each interval and come back at once', async () => {
    // One minute between dim phases of five seconds, dimmed to 40%.
    const s = await openSlideshow(
      holder,
      { duration: 600, show_time: true, burn_in_interval: 1, burn_in_duration: 5, burn_in_opacity: 40 },
      { beforeLoad: withClock },
    );
    const isDim = () => s.page.evaluate(() => document.body.classList.contains('burn-in-dim'));
    // Seconds of page time until the dim state is `want`.
    const secondsUntil = async (want, limit) => {
      for (let t = 0; t <= limit; t++) {
        if ((await isDim()) === want) return t;
        await s.page.clock.runFor(1000);
      }
      return Infinity;
    };
    try {
      await s.swapped(1);
      await pauseClock(s.page);
      let state = await overlayState(s.page);
      assert.equal(state.dim, false);
      assert.equal(state.clock, 1);

      // The cycle started before the clock was paused: it dims within a minute.
      assert.ok((await secondsUntil(true, 61)) <= 61, 'dimmed a minute after the page started');
      state = await overlayState(s.page);
      assert.match(state.transition, /opacity 10s ease-in-out/);
      assert.equal(state.clock, 0.4);
      assert.equal(state.metadata, 0.4);

      const dimFor = await secondsUntil(false, 10);
      assert.ok(dimFor >= 4 && dimFor <= 5, `dim for ${dimFor} s`);
      state = await s.page.evaluate(() => ({
        opacity: Number(getComputedStyle(document.getElementById('clock-weather-container')).opacity),
        running: document.getElementById('clock-weather-container').getAnimations().length,
      }));
      assert.equal(state.opacity, 1, 'back at once, with no fade');
      assert.equal(state.running, 0);

      const awakeFor = await secondsUntil(true, 70);
      assert.ok(awakeFor >= 59 && awakeFor <= 60, `dimmed again after ${awakeFor} s`);
    } finally {
      await s.close();
    }
  });

  test('without a burn-in interval nothing ever dims', async () => {
    const s = await openSlideshow(holder, { duration: 600, show_time: true }, { beforeLoad: withClock });
    try {
      await s.swapped(1);
      await s.page.clock.runFor(3 * 3600 * 1000);
      assert.equal(await s.page.evaluate(() => document.body.classList.contains('burn-in-dim')), false);
    } finally {
      await s.close();
    }
  });

  test('the wake lock is asked for at start and again whenever the page is shown', async () => {
    const s = await openSlideshow(
      holder,
      { duration: 600, disable_screensaver: true },
      {
        beforeLoad: (page) =>
          page.addInitScript(() => {
            const asked = [];
            Object.defineProperty(window, '__wakeLocks', { value: asked });
            Object.defineProperty(navigator, 'wakeLock', {
              value: {
                request(type) {
                  asked.push(type ?? null);
                  // The first request names a type this browser "does not know".
                  if (asked.length === 1) return Promise.reject(new TypeError('unknown type'));
                  const lock = new EventTarget();
                  lock.released = false;
                  return Promise.resolve(lock);
                },
              },
            });
          }),
      },
    );
    try {
      await waitFor(() => s.page.evaluate(() => window.__wakeLocks.length === 2), { what: 'the retry without a type' });
      assert.deepEqual(await s.page.evaluate(() => window.__wakeLocks), ['screen', null]);
      await s.page.evaluate(() => {
        Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
        document.dispatchEvent(new Event('visibilitychange'));
        Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
        document.dispatchEvent(new Event('visibilitychange'));
      });
      await waitFor(() => s.page.evaluate(() => window.__wakeLocks.length === 3), { what: 'a new wake lock' });
      assert.deepEqual(await s.page.evaluate(() => window.__wakeLocks), ['screen', null, 'screen']);
    } finally {
      await s.close();
    }
  });

  test('a live-photo pair plays its two copies in turn, with the still image between them', async () => {
    // A delay of two seconds: live_photo_loop_delay is in seconds.
    const s = await openSlideshow(holder, { duration: 600, live_photos: true, live_photo_loop_delay: 2 }, { beforeLoad: withClock });
    try {
      await s.swapped(1);
      await pauseClock(s.page);
      const state = await s.page.evaluate(() => {
        const frame = document.querySelector('#tavlo .frame');
        for (const role of ['bottom', 'top']) {
          const v = document.createElement('video');
          v.setAttribute('data-live-photo', '');
          v.dataset.group = 'live-photo-x';
          v.dataset.livePhotoRole = role;
          v.className = `live-photo live-photo-${role}`;
          v.play = () => {
            window.__played = (window.__played ?? []).concat(role);
            return Promise.resolve();
          };
          frame.append(v);
        }
        const [bottom, top] = frame.querySelectorAll('video[data-live-photo]');
        top.dispatchEvent(new Event('ended'));
        return { bottom: bottom.className, top: top.className };
      });
      assert.match(state.top, /live-photo-fade/);
      assert.match(state.bottom, /live-photo-fade/);
      await s.page.clock.runFor(1900);
      assert.equal(await s.page.evaluate(() => window.__played ?? []).then((p) => p.length), 0);
      await s.page.clock.runFor(200);
      const after = await s.page.evaluate(() => {
        const [bottom, top] = document.querySelectorAll('video[data-live-photo]');
        return { played: window.__played, bottom: bottom.className, top: top.className };
      });
      assert.deepEqual(after.played, ['bottom']);
      assert.doesNotMatch(after.bottom, /live-photo-fade/, 'the partner fades back in');
      assert.match(after.top, /live-photo-fade/, 'the one that ended waits for its turn');
    } finally {
      await s.close();
    }
  });

  test('the weather position is read from the card on screen', async () => {
    const s = await openSlideshow(holder, { duration: 600 });
    try {
      const positions = await s.page.evaluate(() => {
        const out = [window.tavlo.weatherRotationPosition()];
        const card = document.createElement('div');
        card.className = 'weather';
        document.body.append(card);
        for (const value of ['3', '2a', '', 'x', '-1']) {
          card.setAttribute('data-weather-position', value);
          out.push(window.tavlo.weatherRotationPosition());
        }
        card.removeAttribute('data-weather-position');
        out.push(window.tavlo.weatherRotationPosition());
        return out;
      });
      assert.deepEqual(positions, [0, 3, 2, 0, 0, -1, 0]);
    } finally {
      await s.close();
    }
  });
});
