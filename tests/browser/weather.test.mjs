// The weather card against the weather double: the double's weather of each
// configured place, rotation over the places (passing over one whose service
// fails), the fade between cards, and text that reads over a bright photo.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { boxOf, contrast, luminance, paintPhotos } from './lib/pixels.mjs';
import { openSlideshow, pauseClock, skipReal, useTavlo } from './lib/slideshow.mjs';
import { waitFor } from './lib/wait.mjs';

const KEY = 'browser-weather-key';
const place = (name, lat, lon, extra = '') =>
  `    - {name: ${name}, lat: '${lat}', lon: '${lon}', api: ${KEY}, unit: metric${extra}}\n`;

const holder = useTavlo({
  weatherKey: KEY,
  config:
    'weather:\n  rotation_interval: 10\n  locations:\n' +
    place('home', 59.91, 10.75, ', forecast: true, show: {humidity: true, wind: true}') +
    place('Cabin', 61.1, 8.2) +
    place('Broken', 1, 1) +
    place('office', 48.85, 2.35),
  weatherPlaces: {
    '59.91,10.75': { name: 'Oslo', temp: 21.5, condition: 500, description: 'light rain', humidity: 64 },
    '61.1,8.2': { name: 'Lom', temp: -4.2, condition: 601, description: 'snow' },
    '48.85,2.35': { name: 'Paris', temp: 17.04, condition: 803, description: 'broken clouds' },
  },
  weatherFaults: { '1,1': { kind: 'status', status: 500 } },
});

const card = (page) =>
  page.evaluate(() => {
    const c = document.querySelector('#weather-container .weather');
    const text = (sel) => c?.querySelector(sel)?.textContent ?? null;
    return c
      ? {
          position: c.getAttribute('data-weather-position'),
          name: text('.weather--location'),
          temp: text('.weather--temp--value'),
          description: text('.weather--description--value'),
          humidity: text('.weather--humidity--value'),
          wind: text('.weather--wind--value'),
          days: c.querySelectorAll('.weather--forecast--item').length,
        }
      : null;
  });

describe('the weather card', { skip: skipReal, concurrency: true }, () => {
  test('rotates over the places in their order, passing over one without weather', async () => {
    const posted = [];
    const s = await openSlideshow(
      holder,
      { duration: 600, weather: 'rotate' },
      {
        beforeLoad: async (page) => {
          page.on('request', (req) => {
            if (new URL(req.url()).pathname !== '/weather') return;
            posted.push(new URLSearchParams(req.postData() ?? '').get('weather_rotation'));
          });
          await page.clock.install({ time: new Date('2026-03-14T12:00:00Z') });
        },
      },
    );
    try {
      // No card on screen: position 0 asks for the place after the first.
      const first = await waitFor(() => card(s.page), { what: 'the first card' });
      assert.deepEqual(first, {
        position: '1',
        name: 'Cabin',
        temp: '-4.2°',
        description: 'snow',
        humidity: null,
        wind: null,
        days: 0,
      });
      await pauseClock(s.page);

      const shown = [];
      for (let i = 0; i < 3; i++) {
        const before = await card(s.page);
        const answer = s.page.waitForResponse((r) => new URL(r.url()).pathname === '/weather');
        await s.page.clock.runFor(10000);
        assert.equal((await answer).status(), 200);
        const next = await waitFor(
          async () => {
            await s.page.clock.runFor(250);
            const c = await card(s.page);
            return c && c.position !== before.position ? c : null;
          },
          { what: 'the next card' },
        );
        shown.push(next);
      }
      assert.deepEqual(
        shown.map((c) => [c.position, c.name, c.temp]),
        [
          ['3', 'Office', '17°'],
          ['0', 'Home', '21.5°'],
          ['1', 'Cabin', '-4.2°'],
        ],
      );
      const home = shown[1];
      assert.equal(home.description, 'light rain');
      assert.equal(home.humidity, '64%');
      assert.equal(home.wind, 'SW|3.6m/s');
      assert.equal(home.days, 3);
      assert.deepEqual(posted, ['0', '1', '3', '0']);
    } finally {
      await s.close();
    }
  });

  test('a page that names one place shows it without rotating', async () => {
    const s = await openSlideshow(holder, { duration: 600, weather: 'office' });
    try {
      const c = await waitFor(() => card(s.page), { what: 'the card' });
      assert.equal(c.name, 'Office');
      assert.equal(c.position, '0');
      const box = await s.page.locator('#weather-container').evaluate((el) => ({
        swap: el.getAttribute('hx-swap'),
        vals: el.getAttribute('hx-vals'),
        trigger: el.getAttribute('hx-trigger'),
      }));
      assert.deepEqual(box, { swap: 'innerHTML', vals: null, trigger: 'load, every 10s' });
      // While htmx swaps a card in, the box fades out over a second.
      const fade = await s.page.locator('#weather-container').evaluate((el) => {
        el.classList.add('htmx-swapping');
        const transition = getComputedStyle(el).transition;
        for (const a of el.getAnimations()) a.finish();
        const opacity = Number(getComputedStyle(el).opacity);
        el.classList.remove('htmx-swapping');
        return { transition, opacity };
      });
      assert.match(fade.transition, /opacity 1s/);
      assert.equal(fade.opacity, 0);
    } finally {
      await s.close();
    }
  });

  for (const c of [
    { kind: 'white', theme: 'fade', screen: { width: 1920, height: 1080 } },
    { kind: 'white', theme: 'solid', screen: { width: 1080, height: 1920 } },
    { kind: 'checker', theme: 'blur', screen: { width: 1920, height: 1080 } },
  ]) {
    test(`reads over a ${c.kind} photo on a ${c.screen.width} x ${c.screen.height} screen, ${c.theme} theme`, async () => {
      const s = await openSlideshow(holder, { duration: 600, weather: 'home', theme: c.theme, image_fit: 'cover' }, c.screen);
      try {
        await s.swapped(1);
        await waitFor(() => card(s.page), { what: 'the card' });
        await s.page.evaluate(() => document.fonts.ready);
        await paintPhotos(s.page, { kind: c.kind, width: 1600, height: 1200 });
        const temp = await boxOf(s.page, '.weather--temp--value');
        assert.ok(temp.height >= 48, `temperature ${temp.height}px high`);
        const right = c.screen.width - (temp.x + temp.width);
        assert.ok(right >= 16 && right < 80, `right-aligned near the edge (${right}px)`);
        for (const sel of ['.weather--temp--value', '.weather--location', '.weather--description--value']) {
          const l = await luminance(s.page, await boxOf(s.page, sel));
          assert.ok(contrast(l.p99, l.p50) >= 3, `${sel}: contrast ${contrast(l.p99, l.p50).toFixed(2)}`);
        }
      } finally {
        await s.close();
      }
    });
  }
});
