// How a slide of the sample library lies on a landscape and a portrait
// screen: full screen, the picture fitted as asked, the blurred copy behind
// it reaching past the edges, split views side by side or stacked. With
// TAVLO_SCREENSHOTS=<dir> each case also leaves a screenshot there.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { openSlideshow, skipReal, useTavlo } from './lib/slideshow.mjs';

// Pictures of the size Immich serves, so that fits and scaling are real.
const holder = useTavlo({ doubleArgs: ['--full-size'] });

const LANDSCAPE = { width: 1920, height: 1080 };
const PORTRAIT = { width: 1080, height: 1920 };

async function screenshot(page, name) {
  const dir = process.env.TAVLO_SCREENSHOTS;
  if (!dir) return;
  await mkdir(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, `${name}.png`) });
}

// The boxes of the newest frame's parts, in viewport pixels.
function slideGeometry() {
  const box = (el) => {
    const b = el.getBoundingClientRect();
    return { x: b.x, y: b.y, w: b.width, h: b.height };
  };
  const frames = document.querySelectorAll('#tavlo .frame');
  const frame = frames[frames.length - 1];
  const cells = [...frame.querySelectorAll(':scope > [class*="frame--layout-"]')];
  const parts = (cells.length ? cells : [frame]).map((cell) => {
    const main = cell.querySelector('.frame--image img');
    const background = cell.querySelector('.frame--background img');
    return {
      cell: box(cell),
      main: box(main),
      fit: getComputedStyle(main).objectFit,
      natural: { w: main.naturalWidth, h: main.naturalHeight },
      background: background && {
        image: box(background),
        area: box(background.parentElement),
        fit: getComputedStyle(background).objectFit,
        copy: background.src !== main.src && background.src.startsWith('data:image/'),
      },
    };
  });
  return {
    frame: box(frame),
    parts,
    spinner: getComputedStyle(document.querySelector('.tavlo--spinner-rotate')).display,
  };
}

const near = (a, b, what) => assert.ok(Math.abs(a - b) <= 1.5, `${what}: ${a} is not ${b}`);

function assertFills(outer, inner, what) {
  near(inner.x, outer.x, `${what} left`);
  near(inner.y, outer.y, `${what} top`);
  near(inner.w, outer.w, `${what} width`);
  near(inner.h, outer.h, `${what} height`);
}

function assertPart(part, fit) {
  assert.equal(part.fit, fit);
  // The picture's box is its whole cell; the fit places the picture in it.
  assertFills(part.cell, part.main, 'picture');
  assert.ok(part.natural.w > 0 && part.natural.h > 0, 'the picture decoded');
  if (fit === 'cover') {
    // Nothing of the cell is left to show a background.
    assert.equal(part.background, null);
    return;
  }
  // The blurred copy reaches 5% past each edge and covers that area.
  const bg = part.background;
  assert.ok(bg, 'a blurred background');
  near(bg.area.x, part.cell.x - part.cell.w * 0.05, 'background left');
  near(bg.area.w, part.cell.w * 1.1, 'background width');
  near(bg.area.y, part.cell.y - part.cell.h * 0.05, 'background top');
  near(bg.area.h, part.cell.h * 1.1, 'background height');
  assertFills(bg.area, bg.image, 'blurred copy');
  assert.equal(bg.fit, 'cover');
  assert.ok(bg.copy, 'the background is a copy of its own');
}

describe('slides on screen', { skip: skipReal, concurrency: true }, () => {
  for (const c of [
    { name: 'landscape', screen: LANDSCAPE, query: {}, fit: 'contain' },
    { name: 'portrait', screen: PORTRAIT, query: {}, fit: 'contain' },
    { name: 'landscape-cover', screen: LANDSCAPE, query: { image_fit: 'cover' }, fit: 'cover' },
    { name: 'portrait-cover', screen: PORTRAIT, query: { image_fit: 'cover' }, fit: 'cover' },
  ]) {
    test(`a slide on a ${c.screen.width} x ${c.screen.height} screen with ${c.fit} fit`, async () => {
      const s = await openSlideshow(holder, { duration: 60, ...c.query }, c.screen);
      try {
        await s.swapped(1);
        await s.page.evaluate(() => document.fonts.ready);
        const g = await s.page.evaluate(slideGeometry);
        assertFills({ x: 0, y: 0, w: c.screen.width, h: c.screen.height }, g.frame, 'frame');
        assert.equal(g.spinner, 'none', 'the spinner is gone once a slide is in');
        for (const part of g.parts) assertPart(part, c.fit);
        await screenshot(s.page, c.name);
      } finally {
        await s.close();
      }
    });
  }

  for (const c of [
    { name: 'landscape-error', screen: LANDSCAPE },
    { name: 'portrait-error', screen: PORTRAIT },
  ]) {
    test(`an error stands as a red card in the middle of a ${c.screen.width} x ${c.screen.height} screen`, async () => {
      // A person the library does not know: the server answers its error frame.
      const s = await openSlideshow(holder, { duration: 60, person: 'nobody' }, c.screen);
      try {
        await s.swapped(1);
        const card = await s.page.evaluate(() => {
          const el = document.querySelector('#tavlo .frame-error .error');
          if (!el) return null;
          const b = el.getBoundingClientRect();
          const style = getComputedStyle(el);
          const glyph = el.querySelector('svg').getBoundingClientRect();
          const rem = parseFloat(getComputedStyle(document.documentElement).fontSize);
          return { x: b.x, y: b.y, w: b.width, h: b.height, rem, background: style.backgroundColor, glyph: glyph.width };
        });
        assert.ok(card, 'an error frame');
        near(card.x + card.w / 2, c.screen.width / 2, 'centred across');
        near(card.y + card.h / 2, c.screen.height / 2, 'centred down');
        assert.ok(card.w <= 35 * card.rem + 0.5, `${card.w} px wide`);
        assert.equal(card.background, 'rgba(204, 0, 0, 0.4)');
        assert.ok(card.glyph <= 2 * card.rem + 0.5, `the glyph is ${card.glyph} px wide`);
        await screenshot(s.page, c.name);
      } finally {
        await s.close();
      }
    });
  }

  for (const c of [
    { name: 'landscape-split', screen: LANDSCAPE, sideBySide: true },
    { name: 'portrait-split', screen: PORTRAIT, sideBySide: false },
  ]) {
    test(`a split view on a ${c.screen.width} x ${c.screen.height} screen stands ${c.sideBySide ? 'side by side' : 'stacked'}`, async () => {
      // Whether a slide is split depends on the pictures drawn: watch the
      // slides go by until one is; each stays two seconds.
      const s = await openSlideshow(holder, { duration: 2, layout: 'splitview' }, c.screen);
      try {
        let g = null;
        for (let shown = 1; shown <= 25; shown++) {
          await s.swapped(shown);
          g = await s.page.evaluate(slideGeometry);
          if (g.parts.length === 2) break;
        }
        assert.equal(g.parts.length, 2, 'no split slide in 25 slides');
        const [a, b] = g.parts.map((p) => p.cell);
        if (c.sideBySide) {
          assert.ok(b.x >= a.x + a.w - 1 && Math.abs(a.y - b.y) < 1, `cells ${JSON.stringify([a, b])}`);
        } else {
          assert.ok(b.y >= a.y + a.h - 1 && Math.abs(a.x - b.x) < 1, `cells ${JSON.stringify([a, b])}`);
        }
        for (const part of g.parts) assertPart(part, 'contain');
        await screenshot(s.page, c.name);
      } finally {
        await s.close();
      }
    });
  }
});
