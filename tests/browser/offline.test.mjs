// Offline mode in chromium against the real server: the first page finds an
// empty store, is told that downloads run and shows the download indicator in
// the status corner until the store is filled; slides then come from the
// store, and keep coming once the photo server is stopped.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readdir } from 'node:fs/promises';
import path from 'node:path';
import { openSlideshow, skipReal, useTavlo } from './lib/slideshow.mjs';
import { sleep, waitFor } from './lib/wait.mjs';

const holder = useTavlo({
  // A slow photo server makes the run last long enough to be watched.
  doubleArgs: ['--preview-delay', '400'],
  config: [
    'use_offline_mode: true',
    'offline_mode:',
    '  enabled: true',
    '  number_of_assets: 12',
    '  parallel_downloads: 1',
    '  expiration_hours: 0',
    '',
  ].join('\n'),
});

async function screenshot(page, name) {
  const dir = process.env.TAVLO_SCREENSHOTS;
  if (!dir) return;
  await mkdir(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, `${name}.png`) });
}

// How many pixels of the clip are of the indicator's mint hue (green and blue
// well above red, at any brightness), read back from a screenshot.
async function mintPixels(page, clip) {
  const png = await page.screenshot({ clip });
  return page.evaluate(async (data) => {
    const img = new Image();
    img.src = `data:image/png;base64,${data}`;
    await img.decode();
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    const px = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
    let n = 0;
    for (let i = 0; i < px.length; i += 4) {
      if (px[i + 1] - px[i] > 40 && px[i + 2] - px[i] > 30) n++;
    }
    return n;
  }, png.toString('base64'));
}

const indicator = () => {
  const el = document.getElementById('download');
  const corner = document.getElementById('status').getBoundingClientRect();
  return {
    downloading: el.classList.contains('downloading'),
    shown: getComputedStyle(el).display !== 'none',
    spinner: !!el.querySelector('#downloading-spinner'),
    icon: !!el.querySelector('#downloading--icon'),
    polls: el.hasAttribute('hx-trigger'),
    corner: { x: corner.x, y: corner.y, w: corner.width, h: corner.height },
  };
};

const storeRecords = async () => {
  const names = await readdir(path.join(holder.server.dir, 'offline-assets')).catch(() => []);
  return names.filter((n) => !n.startsWith('.') && !n.startsWith('_'));
};

test('the download indicator shows in the status corner while the store fills and leaves after', { skip: skipReal }, async () => {
  const s = await openSlideshow(holder, { duration: 3 });
  try {
    const { page } = s;
    const first = await waitFor(() => s.requests.find((r) => r.path === '/asset/offline' && r.status !== null), {
      timeout: 30000,
      what: 'the first offline answer',
    });
    assert.equal(first.status, 200);
    assert.match(first.body, /frame frame-message/);

    const during = await waitFor(async () => {
      const st = await page.evaluate(indicator);
      return st.downloading ? st : null;
    }, { timeout: 10000, what: 'the indicator downloading' });
    assert.ok(during.shown && during.spinner && during.icon && during.polls, JSON.stringify(during));
    // The corner sits at the bottom centre, 2rem up.
    const { width, height } = page.viewportSize();
    assert.ok(Math.abs(during.corner.x + during.corner.w / 2 - width / 2) <= 2, JSON.stringify(during.corner));
    assert.ok(Math.abs(during.corner.y + during.corner.h - (height - 32)) <= 2, JSON.stringify(during.corner));
    const clip = { x: during.corner.x, y: during.corner.y, width: during.corner.w, height: during.corner.h };
    await screenshot(page, 'offline-downloading');
    // The icon's disc alone covers some 1,600 pixels of the 60 x 60 box.
    const mint = await mintPixels(page, clip);
    assert.ok(mint > 1000, `the download icon is drawn in the corner (${mint} mint pixels in ${clip.width} x ${clip.height})`);

    // Empty answers to the poll leave the indicator as it is.
    await waitFor(() => s.requests.filter((r) => r.path === '/asset/downloading' && r.status === 200).length >= 2, {
      timeout: 15000,
      what: 'two answered polls',
    });
    const polls = s.requests.filter((r) => r.path === '/asset/downloading' && r.status === 200);
    assert.deepEqual(polls.slice(0, 2).map((r) => r.body), ['', ''], 'the run was still going');
    const polled = await page.evaluate(indicator);
    assert.ok(polled.downloading && polled.spinner && polled.icon, JSON.stringify(polled));

    const idle = await waitFor(async () => {
      const st = await page.evaluate(indicator);
      return st.downloading ? null : st;
    }, { timeout: 180000, what: 'the run to end' });
    assert.ok(!idle.shown && !idle.spinner && !idle.polls, JSON.stringify(idle));
    assert.ok((await storeRecords()).length > 0, 'the run stored slides');
    const sent = s.requests.filter((r) => r.path === '/asset/downloading').length;
    await sleep(2500);
    assert.equal(s.requests.filter((r) => r.path === '/asset/downloading').length, sent, 'the polling ended');

    // The frame's own hook asks again, and this time a stored slide comes.
    await waitFor(async () => page.evaluate(() => !!document.querySelector('#tavlo .frame--image img')), {
      timeout: 30000,
      what: 'a stored slide',
    });
  } finally {
    await s.close();
  }
});

test('a page in offline mode keeps changing slides with the photo server stopped', { skip: skipReal }, async () => {
  const s = await openSlideshow(holder, { duration: 2 });
  try {
    // The store is full once a run has stored slides and none goes on.
    await waitFor(
      async () => {
        if ((await storeRecords()).length === 0) return false;
        const res = await fetch(`${holder.server.url}asset/downloading`, { method: 'POST' });
        return (await res.text()) !== '';
      },
      { timeout: 180000, interval: 250, what: 'a filled store' },
    );
    await holder.server.stopDouble();
    const stopped = Date.now();
    const after = () => s.requests.filter((r) => r.path === '/asset/offline' && r.at > stopped && r.status !== null);
    await waitFor(() => after().length >= 3, { timeout: 60000, what: 'three slides with the photo server stopped' });
    for (const a of after().slice(0, 3)) {
      assert.equal(a.status, 200);
      assert.match(a.body, /class="frame--image/);
    }
    const shown = await s.page.evaluate(() => {
      const imgs = [...document.querySelectorAll('#tavlo .frame--image img')];
      const img = imgs[imgs.length - 1];
      return { loaded: img.complete && img.naturalWidth > 0, src: img.src.slice(0, 11) };
    });
    assert.deepEqual(shown, { loaded: true, src: 'data:image/' });
    await screenshot(s.page, 'offline-photo-server-stopped');
  } finally {
    await s.close();
  }
});
