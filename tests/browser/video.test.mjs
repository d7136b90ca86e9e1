// Videos and live photos on the real server, played from the double's MP4s:
// a video slide plays to its end and the next slide follows; a live photo
// plays its clip on the loop, the two copies in turn.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openSlideshow, skipReal, useTavlo } from './lib/slideshow.mjs';
import { waitFor } from './lib/wait.mjs';

const holder = useTavlo();

// Runs in the page: every media event of its videos, on the page's clock.
function mediaRecorder() {
  const events = [];
  Object.defineProperty(window, '__media', { value: events });
  for (const type of ['playing', 'ended', 'error']) {
    document.addEventListener(
      type,
      (e) => {
        const v = e.target;
        if (!(v instanceof HTMLVideoElement)) return;
        events.push({
          type,
          id: v.id,
          role: v.dataset.livePhotoRole ?? '',
          src: v.currentSrc,
          time: v.currentTime,
          t: performance.now(),
        });
      },
      true,
    );
  }
}

const recordMedia = (page) => page.addInitScript(mediaRecorder);
const media = (s) => s.page.evaluate(() => window.__media.slice());

// The seed's only asset of that day is the five-second video "video-5000".
const videoDay = '2023-10-03_to_2023-10-03';
// Yesterday's only asset of the main user is the live photo (its clip is hidden).
const yesterday = () => {
  const d = new Date(Date.now() - 24 * 3600 * 1000).toISOString().slice(0, 10);
  return `${d}_to_${d}`;
};

describe('video slides', { skip: skipReal }, () => {
  test('a video slide plays to its end, past the slide time, and then the next slide follows', async () => {
    const s = await openSlideshow(holder, { date: videoDay, show_videos: true, duration: 2 }, { beforeLoad: recordMedia });
    try {
      // The first answers come while the video downloads; then its slide.
      const playing = await waitFor(async () => (await media(s)).find((e) => e.type === 'playing' && e.id), {
        timeout: 40000,
        what: 'a video slide playing',
      });
      assert.match(playing.src, /\/video\/[0-9a-f-]{36}$/);
      const ended = await waitFor(async () => (await media(s)).find((e) => e.type === 'ended' && e.id === playing.id), {
        timeout: 20000,
        what: 'the video to end',
      });
      assert.ok(ended.t - playing.t >= 4000, `the video played ${ended.t - playing.t} ms of its 5 s`);
      const next = await waitFor(async () => (await s.events('send')).find((e) => e.t >= ended.t), {
        timeout: 5000,
        what: 'the request after the video',
      });
      assert.ok(next.t - ended.t < 2000, `the next slide was asked for ${next.t - ended.t} ms after the end`);
      const sends = await s.events('send');
      assert.deepEqual(
        sends.filter((e) => e.t > playing.t && e.t < ended.t),
        [],
        'no slide was asked for while the video played',
      );
      await waitFor(async () => (await s.events('swap')).some((e) => e.t > next.t), { what: 'the next slide swapped in' });
      assert.deepEqual((await media(s)).filter((e) => e.type === 'error'), []);
    } finally {
      await s.close();
    }
  });

  test('a video whose file cannot be had moves on once, and the video after it plays to its end', async () => {
    let refused = 0;
    const refuseFirst = (page) =>
      page.route('**/video/**', async (route) => {
        if (refused++ === 0) return route.fulfill({ status: 500, body: 'Failed to open video file' });
        return route.continue();
      });
    const s = await openSlideshow(
      holder,
      { date: videoDay, show_videos: true, duration: 2 },
      { beforeLoad: async (page) => { await recordMedia(page); await refuseFirst(page); } },
    );
    try {
      const playing = await waitFor(async () => (await media(s)).find((e) => e.type === 'playing' && e.id), {
        timeout: 40000,
        what: 'the video after the refused one playing',
      });
      assert.ok(refused >= 2, 'the first video file was refused');
      // A failing source is noticed by the refused play or by the start watchdog.
      assert.ok(
        s.consoleLines.some((l) => l.type === 'error' && /^Video (playback error|failed to start)/.test(l.text)),
        JSON.stringify(s.consoleLines),
      );
      // The failed video's start watchdog must not cut this one short.
      const ended = await waitFor(async () => (await media(s)).find((e) => e.type === 'ended' && e.id === playing.id), {
        timeout: 20000,
        what: 'the video to end',
      });
      const sends = await s.events('send');
      assert.deepEqual(sends.filter((e) => e.t > playing.t && e.t < ended.t), []);
    } finally {
      await s.close();
    }
  });
});

describe('live photos', { skip: skipReal }, () => {
  test('a live photo plays its clip on the loop, top and bottom in turn with the delay between', async () => {
    const s = await openSlideshow(
      holder,
      { date: yesterday(), live_photos: true, live_photo_loop_delay: 1, duration: 60 },
      { beforeLoad: recordMedia },
    );
    try {
      await s.swapped(1);
      const roles = async () => (await media(s)).filter((e) => e.role);
      const events = await waitFor(
        async () => {
          const list = await roles();
          return list.filter((e) => e.type === 'playing').length >= 3 ? list : null;
        },
        { timeout: 40000, what: 'the clip to play three times' },
      );
      const plays = events.filter((e) => e.type === 'playing');
      assert.deepEqual(plays.slice(0, 3).map((e) => e.role), ['top', 'bottom', 'top']);
      const topEnded = events.find((e) => e.type === 'ended' && e.role === 'top');
      assert.ok(plays[1].t - topEnded.t >= 900, `the bottom copy started ${plays[1].t - topEnded.t} ms after the top ended`);
      assert.ok(plays[1].time < 0.2, `the bottom copy started at ${plays[1].time} s`);
      assert.match(plays[0].src, /\/video\/[0-9a-f-]{36}$/);
      // The still stays under the pair: the slide is the live photo's image slide.
      assert.equal(await s.page.locator('#tavlo .frame video[data-live-photo]').count(), 2);
      assert.equal((await s.events('send')).length, 1, 'the clip loops within the one slide');
    } finally {
      await s.close();
    }
  });
});
