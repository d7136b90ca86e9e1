// Frames on the page after each swap of the real server's slides: how many
// stay with each transition, and which one is the newest.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { frameId, openSlideshow, skipReal, useTavlo } from './lib/slideshow.mjs';
import { waitFor } from './lib/wait.mjs';

const holder = useTavlo();

// The cases run side by side: none of them measures time.
describe('frame clean-up', { skip: skipReal, concurrency: true }, () => {
  for (const c of [
    // newest: where the newest frame stands among those that stay.
    { transition: 'slide-left', stay: 2, newest: 'last' },
    { transition: 'slide-random', stay: 2, newest: 'last' },
    { transition: 'push-right', stay: 2, newest: 'first' },
    { transition: 'push-random', stay: 2, newest: 'first' },
    { transition: 'cross-fade', stay: 2, newest: 'last' },
    { transition: 'fade', stay: 1, newest: 'last' },
    { transition: 'none', stay: 2, newest: 'last' },
  ]) {
    test(`with transition "${c.transition}" at most two frames stay`, async () => {
      const s = await openSlideshow(holder, {
        duration: 1,
        transition: c.transition,
        slide_transition_duration: 0.5,
        push_transition_duration: 0.5,
        fade_transition_duration: 0.3,
        cross_fade_transition_duration: 0.5,
      });
      try {
        await s.swapped(5);
        // The page as the last answer it swapped in left it.
        const { frames, swaps } = await s.page.evaluate(() => ({
          frames: [...document.querySelectorAll('#tavlo .frame')].map((f) => f.innerHTML),
          swaps: window.__tavloTest.log.filter((e) => e.kind === 'swap').length,
        }));
        const last = s.requests[swaps - 1];
        await waitFor(() => last.status !== null, { what: 'the last answer read' });
        assert.equal(frames.length, c.stay, `${frames.length} frames after ${swaps} slides`);
        const newest = c.newest === 'last' ? frames.at(-1) : frames[0];
        assert.equal(frameId(newest), frameId(last.body), 'the newest frame is the last answer');
        assert.ok((await s.mostFrames()) <= 2, `${await s.mostFrames()} frames stood at once`);
      } finally {
        await s.close();
      }
    });
  }
});
