// The clock in the page's corner: the configured formats, the change at the
// minute, and text that stays readable from across a room over any photo.
// The page's own clock is a fake one that the tests move.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { boxOf, contrast, luminance, paintPhotos } from './lib/pixels.mjs';
import { openSlideshow, skipReal, useTavlo } from './lib/slideshow.mjs';
import { waitFor } from './lib/wait.mjs';

const holder = useTavlo();

const clockText = (page) =>
  page.evaluate(() => ({
    date: document.querySelector('#clock .clock--date')?.textContent ?? null,
    time: document.querySelector('#clock .clock--time')?.textContent ?? null,
  }));

// A page whose clock starts at the given UTC time, in the UTC zone.
async function openAt(query, at, screen = {}) {
  return openSlideshow(holder, { duration: 600, ...query }, {
    ...screen,
    timezoneId: 'UTC',
    beforeLoad: (page) => page.clock.install({ time: new Date(at) }),
  });
}

describe('the clock', { skip: skipReal, concurrency: true }, () => {
  for (const c of [
    { query: { show_time: true, time_format: '12', show_seconds: true, show_am_pm: true }, time: /^9:05:\d\dpm$/ },
    { query: { show_time: true, time_format: '12', show_am_pm: true }, time: /^9:05pm$/ },
    { query: { show_time: true, time_format: '12', show_am_pm: false }, time: /^9:05$/ },
    { query: { show_time: true, time_format: '24', show_am_pm: true }, time: /^21:05$/ },
    { query: { show_time: true, show_seconds: true }, time: /^21:05:\d\d$/ },
    { query: { show_date: true, date_format: 'DDDD D MMMM YYYY' }, date: 'Saturday 14 March 2026', time: null },
    { query: { show_date: true, show_time: true }, date: '14/03/2026', time: /^21:05$/ },
  ]) {
    test(`shows ${new URLSearchParams(c.query)}`, async () => {
      const s = await openAt(c.query, '2026-03-14T21:05:02Z');
      try {
        const shown = await waitFor(
          async () => {
            const t = await clockText(s.page);
            return (c.time ? t.time : t.date) ? t : null;
          },
          { what: 'the clock to be drawn' },
        );
        if (c.time) assert.match(shown.time, c.time);
        else assert.equal(shown.time, '', 'no time without show_time');
        assert.equal(shown.date, c.date ?? '', 'the date');
      } finally {
        await s.close();
      }
    });
  }

  test('changes at the minute, at most five seconds late', async () => {
    const s = await openAt({ show_time: true }, '2026-03-14T21:03:00Z');
    try {
      await waitFor(async () => /^21:0[34]$/.test((await clockText(s.page)).time ?? ''), { what: 'the clock' });
      await s.page.clock.pauseAt(new Date('2026-03-14T21:04:59Z'));
      assert.equal((await clockText(s.page)).time, '21:04');
      await s.page.clock.runFor(6000);
      assert.equal((await clockText(s.page)).time, '21:05');
    } finally {
      await s.close();
    }
  });

  test('a page without show_time and show_date has no clock box', async () => {
    const s = await openSlideshow(holder, { duration: 600, weather: 'nowhere' });
    try {
      await s.swapped(1);
      assert.equal(await s.page.locator('#clock').count(), 0);
      // The weather box still stands in its own part of the section.
      assert.equal(await s.page.locator('#clock-weather-container #weather-container').count(), 1);
    } finally {
      await s.close();
    }
  });
});

// Large white text on a shade that fades out from the corner: readable over a
// white sky, a dark room and a busy pattern alike.
describe('the clock over photos', { skip: skipReal, concurrency: true }, () => {
  const LANDSCAPE = { width: 1920, height: 1080 };
  const PORTRAIT = { width: 1080, height: 1920 };
  for (const c of [
    { kind: 'white', photo: { width: 1600, height: 1000 }, screen: LANDSCAPE, theme: 'fade' },
    { kind: 'white', photo: { width: 900, height: 1600 }, screen: LANDSCAPE, theme: 'fade' },
    { kind: 'black', photo: { width: 1600, height: 1000 }, screen: LANDSCAPE, theme: 'fade' },
    { kind: 'checker', photo: { width: 1600, height: 1600 }, screen: LANDSCAPE, theme: 'blur' },
    { kind: 'white', photo: { width: 900, height: 1600 }, screen: PORTRAIT, theme: 'solid' },
    { kind: 'white', photo: { width: 1600, height: 1000 }, screen: PORTRAIT, theme: 'bubble' },
  ]) {
    const name = `clock-${c.kind}-${c.photo.width}x${c.photo.height}-on-${c.screen.width}x${c.screen.height}-${c.theme}`;
    test(`stands out over a ${c.kind} ${c.photo.width} x ${c.photo.height} photo, ${c.theme} theme`, async () => {
      const s = await openAt(
        { show_time: true, show_date: true, theme: c.theme, image_fit: 'cover' },
        '2026-03-14T21:05:02Z',
        c.screen,
      );
      try {
        await s.swapped(1);
        await s.page.evaluate(() => document.fonts.ready);
        await paintPhotos(s.page, { kind: c.kind, ...c.photo });
        const time = await boxOf(s.page, '#clock .clock--time');
        const date = await boxOf(s.page, '#clock .clock--date');
        // 3rem on a 1080p screen: digits about a centimetre and a half high on a 40-inch panel.
        assert.ok(time.height >= 48, `time ${time.height}px high`);
        assert.ok(date.height >= 24, `date ${date.height}px high`);
        assert.ok(time.x >= 16 && time.y >= 16, `the time keeps off the very corner (${time.x}, ${time.y})`);
        for (const [what, box] of [
          ['time', time],
          ['date', date],
        ]) {
          const l = await luminance(s.page, box);
          // The text is near white; what lies around it is far darker.
          assert.ok(l.p99 > 0.8, `${what}: the text is bright (${l.p99.toFixed(2)})`);
          assert.ok(contrast(l.p99, l.p50) >= 3, `${what}: contrast ${contrast(l.p99, l.p50).toFixed(2)} over ${c.kind}`);
        }
        if (process.env.TAVLO_SCREENSHOTS) {
          await mkdir(process.env.TAVLO_SCREENSHOTS, { recursive: true });
          await s.page.screenshot({ path: path.join(process.env.TAVLO_SCREENSHOTS, `${name}.png`) });
        }
      } finally {
        await s.close();
      }
    });
  }
});
