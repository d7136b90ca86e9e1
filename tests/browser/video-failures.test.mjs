// Video failures on the stand-in server, whose answers a test writes itself:
// a failing source, a failing src, an error after playback began, and a
// handler call without its element. The road of a video on the real server,
// from its pick to its end, is in video.test.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openFixturePage, useBrowser, assetRequests, answered } from './lib/session.mjs';
import { sleep, waitFor } from './lib/wait.mjs';

const holder = useBrowser();

const videoSlide = (video, before = '', after = '') =>
  `<div class="frame" data-n="video" hx-on::load="${before}tavlo.stopPolling(); tavlo.videoHandler('v1');${after}">` +
  `<div class="frame--video">${video}</div></div>`;

// A failing <source> leaves the video waiting for another source, its play()
// never settled: only the start watchdog notices. A failing src shows as the
// video's own error event. The last case fails while its playback already runs
// (not paused, so never played by the client, and never playing): only the
// error event reports it.
const PLAYBACK_ERROR = 'Video playback error:';
for (const c of [
  {
    kind: 'source element',
    video: '<video id="v1" autoplay muted playsinline><source src="/no-such-video.mp4" type="video/mp4"></video>',
    logged: 'Video failed to start playing within timeout period',
  },
  { kind: 'src attribute', video: '<video id="v1" autoplay muted playsinline src="/no-such-video.mp4"></video>', logged: PLAYBACK_ERROR },
  {
    kind: 'error event after playback began',
    logged: PLAYBACK_ERROR,
    video: '<video id="v1" muted playsinline></video>',
    before: "const v = document.getElementById('v1'); Object.defineProperty(v, 'paused', { get: () => false }); ",
    after: " v.dispatchEvent(new Event('error'));",
  },
]) {
test(`a video that cannot play (${c.kind}) asks for the next slide once, not again when its start watchdog runs out`, async () => {
  const s = await openFixturePage(holder, {
    page: { duration: 30 },
    answers: [{ body: videoSlide(c.video, c.before, c.after) }],
  });
  try {
    await waitFor(answered(s.fixture, 1), { what: 'the video slide' });
    const shownAt = assetRequests(s.fixture)[0].answeredAt;
    await waitFor(() => assetRequests(s.fixture).length >= 2, { timeout: 7000, what: 'the slide after the video' });
    assert.ok(assetRequests(s.fixture)[1].time - shownAt <= 6000);
    // Past the five-second start watchdog of the failed video.
    await sleep(6500 - (Date.now() - shownAt));
    assert.equal(assetRequests(s.fixture).length, 2);
    assert.ok(s.consoleLines.some((l) => l.type === 'error' && l.text.startsWith(c.logged)), JSON.stringify(s.consoleLines));
  } finally {
    await s.close();
  }
});
}

test('videoHandler without an element times the slide as an image', async () => {
  const s = await openFixturePage(holder, {
    page: { duration: 2 },
    answers: [{ body: '<div class="frame" data-n="x" hx-on::load="tavlo.stopPolling(); tavlo.videoHandler(\'missing\')"></div>' }],
  });
  try {
    await waitFor(answered(s.fixture, 1), { what: 'the slide' });
    const shownAt = assetRequests(s.fixture)[0].answeredAt;
    await waitFor(() => assetRequests(s.fixture).length >= 2, { timeout: 8000, what: 'the next slide' });
    const waited = assetRequests(s.fixture)[1].time - shownAt;
    assert.ok(waited >= 1500 && waited < 6000, `the next slide came ${waited} ms later`);
    assert.ok(s.consoleLines.some((l) => l.type === 'error' && l.text === 'Video element not found'));
  } finally {
    await s.close();
  }
});
