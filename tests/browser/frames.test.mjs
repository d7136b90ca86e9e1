// Frames after each swap: how many stay with each transition, and the inline
// scripts of a fragment.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openFixturePage, useBrowser, answered, clickNext } from './lib/session.mjs';
import { sleep, waitFor } from './lib/wait.mjs';

const holder = useBrowser();

// Which frames stay, oldest first in document order, after five slides.
// The cases run side by side: none of them measures time.
describe('frame clean-up', { concurrency: true }, () => {
  for (const c of [
    { transition: 'slide-left', frames: ['4', '5'] },
    { transition: 'push-right', frames: ['5', '4'] },
    { transition: 'cross-fade', frames: ['4', '5'] },
    { transition: 'fade', frames: ['5'] },
    { transition: '', frames: ['4', '5'] },
  ]) {
    test(`with transition "${c.transition}" at most two frames stay`, async () => {
      const s = await openFixturePage(holder, {
        page: { duration: 1, transition: c.transition, durations: { slide: 0.3, push: 0.3, fade: 0.2, crossFade: 0.3 } },
        // Five slides, then nothing more to swap.
        answers: [{}, {}, {}, {}, {}, ...Array.from({ length: 20 }, () => ({ status: 204 }))],
      });
      try {
        await s.page.evaluate(() => {
          window.__mostFrames = 0;
          document.addEventListener('htmx:afterSettle', () => {
            window.__mostFrames = Math.max(window.__mostFrames, document.querySelectorAll('.frame').length);
          });
        });
        await waitFor(answered(s.fixture, 6), { what: 'five slides and one empty answer' });
        await sleep(600);
        const frames = await s.page.evaluate(() => [...document.querySelectorAll('.frame')].map((f) => f.dataset.n));
        assert.deepEqual(frames, c.frames);
        assert.ok((await s.page.evaluate(() => window.__mostFrames)) <= 2);
      } finally {
        await s.close();
      }
    });
  }
});

test("a fragment's inline script reaches tavloClass and is removed a second later", async () => {
  const s = await openFixturePage(holder, { page: { duration: 30, transition: 'slide-left', durations: { slide: 0.3 } } });
  try {
    await waitFor(answered(s.fixture, 1), { what: 'the first slide' });
    s.fixture.answers.push({
      body:
        '<div class="frame" data-n="back"></div>' +
        '<script>tavlo.tavloClass("transition-slide-right", "transition-slide-left")</script>',
    });
    await clickNext(s.page);
    await waitFor(() => s.page.evaluate(() => document.querySelector('[data-n="back"]') !== null), { what: 'the swap' });
    const classes = await s.page.evaluate(() => [...document.getElementById('tavlo-container').classList]);
    assert.ok(classes.includes('transition-slide-right') && !classes.includes('transition-slide-left'), classes.join(' '));
    await waitFor(() => s.page.evaluate(() => document.querySelector('#tavlo script') === null), {
      timeout: 2500,
      what: 'the script removed',
    });
  } finally {
    await s.close();
  }
});
