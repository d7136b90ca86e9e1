// Each slide frame paints as one layer: the frame that stays behind the
// newest one (two stay without a transition) must not show through it. With
// a portrait picture after a landscape one and no blurred background, the
// screen beside the portrait is the new frame's black, not the old picture.
// With TAVLO_SCREENSHOTS=<dir> the screen is also left there.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { openSlideshow, skipReal, useTavlo } from './lib/slideshow.mjs';

const holder = useTavlo({ doubleArgs: ['--full-size'] });
const SCREEN = { width: 1920, height: 1080 };

// The shapes of the newest frame's picture and of the one before it.
function frameShapes() {
  const shape = (frame) => {
    const img = frame?.querySelector('.frame--image img');
    if (!img || !img.naturalWidth) return null;
    if (img.naturalHeight > img.naturalWidth * 1.2) return 'portrait';
    if (img.naturalWidth > img.naturalHeight * 1.2) return 'landscape';
    return 'square';
  };
  const frames = [...document.querySelectorAll('#tavlo .frame')];
  return { count: frames.length, newest: shape(frames.at(-1)), before: shape(frames.at(-2)) };
}

// The colours at the points of a screenshot, read back through a canvas.
async function pixels(page, png, points) {
  return page.evaluate(
    async ({ data, points }) => {
      const img = new Image();
      img.src = `data:image/png;base64,${data}`;
      await img.decode();
      const canvas = new OffscreenCanvas(img.naturalWidth, img.naturalHeight);
      const ctx = canvas.getContext('2d');
      ctx.drawImage(img, 0, 0);
      return points.map(([x, y]) => [...ctx.getImageData(x, y, 1, 1).data.slice(0, 3)]);
    },
    { data: png.toString('base64'), points },
  );
}

describe('frame layers', { skip: skipReal }, () => {
  test('a portrait after a landscape shows black beside it, not the picture before', async () => {
    const s = await openSlideshow(holder, { duration: 120, background_blur: false }, SCREEN);
    try {
      let shapes = null;
      for (let n = 1; n <= 60; n++) {
        await s.swapped(n);
        // The newest picture must have decoded before its shape can be read.
        await s.page.waitForFunction(() => {
          const imgs = document.querySelectorAll('#tavlo .frame .frame--image img');
          return imgs.length === 0 || imgs[imgs.length - 1].complete;
        });
        shapes = await s.page.evaluate(frameShapes);
        if (shapes.count === 2 && shapes.before === 'landscape' && shapes.newest === 'portrait') break;
        shapes = null;
        // The key is throttled to one next slide a second.
        await s.page.waitForTimeout(1100);
        await s.page.keyboard.press('ArrowRight');
      }
      assert.ok(shapes, 'no portrait came after a landscape in 60 slides');
      const png = await s.page.screenshot();
      if (process.env.TAVLO_SCREENSHOTS) {
        await mkdir(process.env.TAVLO_SCREENSHOTS, { recursive: true });
        await writeFile(path.join(process.env.TAVLO_SCREENSHOTS, 'portrait-after-landscape.png'), png);
      }
      // A 4:3 landscape fitted to the screen spans x 240..1680; a 3:4 portrait
      // only 555..1365. These points lie inside the first and outside the second.
      const beside = [
        [300, 200], [300, 540], [300, 880], [480, 540],
        [1620, 200], [1620, 540], [1620, 880], [1440, 540],
      ];
      const centre = [[960, 540], [900, 300], [1020, 780]];
      const got = await pixels(s.page, png, [...beside, ...centre]);
      got.slice(0, beside.length).forEach((rgb, i) => {
        assert.ok(Math.max(...rgb) <= 12, `beside the portrait at ${beside[i]}: rgb(${rgb}) is not black`);
      });
      const lit = got.slice(beside.length).filter((rgb) => Math.max(...rgb) > 12);
      assert.ok(lit.length > 0, 'the portrait itself is on screen');
    } finally {
      await s.close();
    }
  });
});
