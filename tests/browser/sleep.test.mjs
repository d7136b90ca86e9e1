// Sleep hours: a sleeping page is black but for a faint clock that changes
// place and the moon, shows no slide, and asks for exactly one slide when the
// hours end. The server decides by its own clock, so the windows here are
// written around the real time (Tavlo and the page both run in UTC).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { luminance } from './lib/pixels.mjs';
import { openSlideshow, pauseClock, skipReal, useTavlo } from './lib/slideshow.mjs';
import { sleep, waitFor } from './lib/wait.mjs';

const holder = useTavlo();

// HHMM in UTC, some minutes from now.
function hhmm(minutesFromNow, from = Date.now()) {
  const d = new Date(Math.floor(from / 60000) * 60000 + minutesFromNow * 60000);
  return `${String(d.getUTCHours()).padStart(2, '0')}${String(d.getUTCMinutes()).padStart(2, '0')}`;
}

const open = (query) => openSlideshow(holder, { duration: 600, show_time: true, show_date: true, ...query }, { timezoneId: 'UTC' });
const isSleeping = (page) => page.evaluate(() => document.body.classList.contains('sleep'));
// The sleep poller's answer has been loaded once the hidden call is in the overlay.
const answered = (page) => waitFor(() => page.locator('#sleep-controller > div[hidden]').count(), { what: 'the sleep answer' });

// The wall-display app's control server on the same device, answered here;
// the paths asked for go into the list.
const recordControlCalls = (page, calls) =>
  page.route('http://localhost:53287/**', (route) => {
    calls.push(new URL(route.request().url()).pathname);
    return route.fulfill({ status: 200, body: '' });
  });

describe('sleep hours', { skip: skipReal, concurrency: true }, () => {
  test('a sleeping page shows only a faint clock and the moon, and its clock changes place', async () => {
    const s = await open({ sleep_start: hhmm(-2), sleep_end: hhmm(60) });
    try {
      await answered(s.page);
      assert.ok(await isSleeping(s.page));
      // The first slide request of the page was answered without a slide.
      await s.ended(1);
      assert.deepEqual(s.requests.map((r) => r.status), [204]);
      assert.equal((await s.events('swap')).length, 0);
      assert.equal(await s.page.locator('#weather-container').count(), 0);

      await s.page.evaluate(() => document.fonts.ready);
      // The cover darkens over three seconds.
      await waitFor(
        () => s.page.evaluate(() => getComputedStyle(document.getElementById('sleep-controller')).backgroundColor === 'rgb(0, 0, 0)'),
        { what: 'the sleep cover to turn black' },
      );
      const screen = await luminance(s.page, { x: 0, y: 0, width: 1920, height: 1080 });
      // White at a tenth of its light on black is about 0.01; nothing is brighter.
      assert.ok(screen.max < 0.03, `brightest pixel ${screen.max.toFixed(3)}`);
      assert.ok(screen.max > 0.002, 'the clock still shows');
      const time = await s.page.locator('#clock .clock--time').boundingBox();
      assert.ok(time.height > 1080 * 0.15, `the sleeping clock is ${time.height}px high`);

      // One place per ninth of the hour: centre, top left, bottom right, ...
      const placeAt = (fraction) =>
        s.page.evaluate((fraction) => {
          const clock = document.getElementById('clock');
          const [animation] = clock.getAnimations();
          animation.pause();
          animation.currentTime = fraction * 3600 * 1000;
          const b = clock.getBoundingClientRect();
          return { name: animation.animationName, left: b.left, top: b.top, right: b.right, bottom: b.bottom };
        }, fraction);
      const centre = await placeAt(0.05);
      assert.equal(centre.name, 'clock-screesaver');
      assert.ok(Math.abs((centre.left + centre.right) / 2 - 960) < 2, `centred: ${JSON.stringify(centre)}`);
      const topLeft = await placeAt(0.15);
      assert.ok(Math.abs(topLeft.left - 96) < 2 && Math.abs(topLeft.top - 54) < 2, `top left: ${JSON.stringify(topLeft)}`);
      const bottomRight = await placeAt(0.25);
      assert.ok(
        Math.abs(bottomRight.right - 1824) < 2 && Math.abs(bottomRight.bottom - 1026) < 2,
        `bottom right: ${JSON.stringify(bottomRight)}`,
      );
    } finally {
      await s.close();
    }
  });

  test('a page awake from the start asks for nothing more when the sleep answer comes', async () => {
    const s = await open({ sleep_start: hhmm(180), sleep_end: hhmm(240) });
    try {
      await answered(s.page);
      await s.swapped(1);
      assert.equal(await isSleeping(s.page), false);
      await sleep(2000);
      assert.equal(s.requests.length, 1);
    } finally {
      await s.close();
    }
  });

  test('when the hours end, the page wakes and asks for exactly one slide', async () => {
    // The window ends at the next full minute that is at least 20 s away.
    const now = Date.now();
    const ahead = 60 - new Date(now).getUTCSeconds() >= 20 ? 1 : 2;
    const s = await open({ sleep_start: hhmm(-2, now), sleep_end: hhmm(ahead, now) });
    try {
      await answered(s.page);
      assert.ok(await isSleeping(s.page));
      await s.ended(1);
      assert.equal(s.requests[0].status, 204);
      // The poller asks every 15 s: the page wakes within that of the window's end.
      await waitFor(async () => !(await isSleeping(s.page)), { timeout: 140000, interval: 250, what: 'the page to wake' });
      const swaps = await s.swapped(1, { timeout: 20000 });
      assert.equal(swaps.length, 1);
      await sleep(3000);
      assert.equal(s.requests.length, 2, 'one slide asked for on waking, and no more');
      assert.equal(s.requests[1].status, 200);
    } finally {
      await s.close();
    }
  });

  test('with screen dimming, the wall-display apps dim once on entering sleep and restore on leaving', async () => {
    const dimCalls = [];
    const s = await openSlideshow(holder, { duration: 600 }, {
      beforeLoad: async (page) => {
        // The Fully browser's script interface, with the settings an earlier
        // sleeping page left behind.
        await page.addInitScript(() => {
          const settings = { screensaverBrightness: '0', screensaverWallpaperURL: 'fully://color#000000' };
          const booleans = { screensaverDaydream: true, preventSleepWhileScreenOff: false };
          const calls = [];
          Object.defineProperty(window, '__fully', { value: { settings, booleans, calls } });
          window.fully = {
            getDisplayWidth: () => 1920,
            getDisplayHeight: () => 1080,
            getFullyVersion: () => '1.0',
            getWebviewVersion: () => '1.0',
            getAndroidVersion: () => '14',
            getScreenOrientation: () => 0,
            getScreenBrightness: () => 100,
            getStringSetting: (k) => settings[k] ?? '',
            setStringSetting: (k, v) => (settings[k] = v),
            getBooleanSetting: (k) => booleans[k] ?? false,
            setBooleanSetting: (k, v) => (booleans[k] = v),
            startScreensaver: () => calls.push('start'),
            stopScreensaver: () => calls.push('stop'),
            showToast: (text) => calls.push(text),
          };
        });
        await recordControlCalls(page, dimCalls);
        await page.clock.install({ time: new Date('2026-03-14T23:00:00Z') });
      },
    });
    const fully = () => s.page.evaluate(() => JSON.parse(JSON.stringify(window.__fully)));
    const sleepMode = (...args) => s.page.evaluate((args) => window.tavlo.sleepMode(...args), args);
    try {
      await s.swapped(1);
      await pauseClock(s.page);

      await sleepMode(true, true, true);
      assert.ok(await isSleeping(s.page));
      assert.deepEqual((await fully()).calls, ['Entering sleep mode'], 'the toast at once');
      await s.page.clock.runFor(3900);
      assert.deepEqual((await fully()).calls, ['Entering sleep mode']);
      assert.deepEqual(dimCalls, []);
      await s.page.clock.runFor(200);
      let f = await fully();
      assert.deepEqual(f.calls, ['Entering sleep mode', 'start'], 'the screensaver four seconds later');
      assert.deepEqual(f.settings, { screensaverBrightness: '0', screensaverWallpaperURL: 'fully://color#000000' });
      assert.equal(f.booleans.preventSleepWhileScreenOff, true);
      await waitFor(() => dimCalls.length === 1, { what: 'the dim request' });
      assert.deepEqual(dimCalls, ['/dim']);

      // The poller repeats itself every 15 s: nothing happens again.
      for (let i = 0; i < 3; i++) {
        await sleepMode(true, true, true);
        await s.page.clock.runFor(15000);
      }
      assert.equal((await fully()).calls.length, 2);
      assert.deepEqual(dimCalls, ['/dim']);

      const before = s.requests.length;
      await sleepMode(false, true, true);
      await waitFor(() => dimCalls.length === 2, { what: 'the undim request' });
      f = await fully();
      assert.deepEqual(f.calls, ['Entering sleep mode', 'start', 'stop', 'Exited sleep mode']);
      // What the earlier page left is not restored: a brightness of 0 comes
      // back as full brightness, the black wallpaper as none.
      assert.deepEqual(f.settings, { screensaverBrightness: '225', screensaverWallpaperURL: '' });
      assert.equal(f.booleans.screensaverDaydream, true);
      assert.equal(await isSleeping(s.page), false);
      await waitFor(() => s.requests.length > before, { what: 'a slide asked for on waking' });
      assert.ok(s.requests.length - before <= 2, `${s.requests.length - before} slides asked for`);
    } finally {
      await s.close();
    }
  });

  test('without the wall-display app, dimming sends nothing to its control server', async () => {
    const dimCalls = [];
    const s = await openSlideshow(holder, { duration: 600 }, {
      beforeLoad: async (page) => {
        await recordControlCalls(page, dimCalls);
        await page.clock.install({ time: new Date('2026-03-14T23:00:00Z') });
      },
    });
    try {
      await s.swapped(1);
      await s.page.evaluate(() => window.tavlo.sleepMode(true, true, false));
      await s.page.clock.runFor(10000);
      await s.page.evaluate(() => window.tavlo.sleepMode(false, true, false));
      await s.page.clock.runFor(1000);
      assert.deepEqual(dimCalls, []);
    } finally {
      await s.close();
    }
  });
});
