// Acting on the photo from the frame, on the real server: the more-information
// panel, like, rating and hide reaching the photo server, the signed event
// reaching a webhook sink, outside names shown as text; and the keys, the
// menu and its panels.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { entryAssets, openSlideshow, shownEntry, skipReal, useTavlo } from './lib/slideshow.mjs';
import { sleep, waitFor } from './lib/wait.mjs';

const API_KEY = 'browser-test-key';

// A webhook receiver on loopback: every POST it gets, with its JSON body.
const received = [];
const sink = http.createServer((req, res) => {
  let body = '';
  req.on('data', (d) => (body += d));
  req.on('end', () => {
    received.push({ path: req.url, json: JSON.parse(body || 'null') });
    res.end('ok');
  });
});
await new Promise((resolve) => sink.listen(0, '127.0.0.1', resolve));
after(() => sink.close());
const sinkUrl = `http://127.0.0.1:${sink.address().port}/hook`;

// Redirect items for the links panel: four links to walk with the arrows.
const config = `webhooks:
  - url: ${sinkUrl}
    event: user.like.info_overlay
redirects:
  items:
    - name: one
      url: /?duration=11
    - name: two
      url: /?duration=12
      category: Family
    - name: three
      url: /?duration=13
    - name: four
      url: /?duration=14
      category: Family
`;

// Prefetch on, the cache off: with the album in date order every slide is its
// oldest usable photo, so the slide prepared while the first one is on screen
// shows it again, and the hide has to take it out of that slide.
const holder = useTavlo({ config, env: { TAVLO_CACHE: 'false' } });

/** A call of the double's photo-server API with the main key. */
async function api(method, path, body) {
  const res = await fetch(holder.server.doubleUrl.replace(/\/$/, '') + path, {
    method,
    headers: { 'x-api-key': API_KEY, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  assert.ok(res.ok, `${method} ${path}: ${res.status} ${await res.clone().text()}`);
  return res.status === 204 ? null : res.json();
}

/**
 * An album of two untagged JPEG photos of the main user, the first of them
 * with a description holding markup, neither liked nor rated.
 */
async function twoPhotoAlbum(name) {
  const me = await api('GET', '/api/users/me');
  const found = await api('POST', '/api/search/metadata', { filter: { type: { eq: 'IMAGE' } }, size: 200, withExif: true });
  const ids = [];
  for (const a of found.assets.items) {
    if (a.ownerId !== me.id || a.originalMimeType !== 'image/jpeg' || a.visibility !== 'timeline') continue;
    const full = await api('GET', `/api/assets/${a.id}`);
    if ((full.tags ?? []).length === 0 && !full.livePhotoVideoId) ids.push(a.id);
    if (ids.length === 2) break;
  }
  assert.equal(ids.length, 2, 'two untagged photos of the main user');
  for (const id of ids) await api('PUT', `/api/assets/${id}`, { isFavorite: false });
  await api('PUT', `/api/assets/${ids[0]}`, { description: '<img src=x onerror="window.__pwned=1">Harbour' });
  const album = await api('POST', '/api/albums', { albumName: name, assetIds: ids });
  return { album: album.id, ids };
}

const bodyClasses = (page) => page.evaluate(() => [...document.body.classList]);
const shownAsset = async (s) => entryAssets((await s.history()).find((e) => e.startsWith('*')) ?? '')[0];

describe('asset actions', { skip: skipReal }, () => {
  test('the panel opens on the paused slide, and like, rating and hide reach the photo server', async () => {
    const albumName = '<b>Trips</b> & "friends"';
    const { album, ids } = await twoPhotoAlbum(albumName);
    const s = await openSlideshow(holder, {
      album,
      album_order: 'asc',
      duration: 60,
      show_image_rating: true,
      show_album_name: true,
      show_image_description: true,
    });
    try {
      await s.swapped(1);
      const id = await shownAsset(s);
      assert.ok(ids.includes(id), 'a photo of the album is shown');

      // Outside names are text on the slide, never markup.
      const overlay = await s.page.evaluate(() => {
        const block = document.querySelector('.asset--metadata');
        return { text: block.textContent, images: block.querySelectorAll('img, b').length, pwned: window.__pwned };
      });
      assert.ok(overlay.text.includes(albumName), overlay.text);
      if (id === ids[0]) assert.ok(overlay.text.includes('<img src=x onerror="window.__pwned=1">Harbour'));
      assert.equal(overlay.images, 0);
      assert.equal(overlay.pwned, undefined);

      // The I key pauses and opens the panel.
      await s.page.keyboard.press('KeyI');
      await waitFor(async () => (await bodyClasses(s.page)).includes('more-info'), { what: 'the panel to open' });
      assert.ok((await bodyClasses(s.page)).includes('polling-paused'));
      assert.equal(await s.page.locator('#more-info').isVisible(), true);

      // Like: the button shows liked, the photo server holds a favourite, and
      // the signed event reaches the webhook sink with the photo on screen.
      const like = s.page.locator('#more-info .more-info--like-asset');
      assert.equal(await like.isDisabled(), false, 'the main user owns the photo');
      assert.equal(await like.evaluate((b) => b.classList.contains('is-liked')), false);
      await like.click();
      await waitFor(() => like.evaluate((b) => b.classList.contains('is-liked')), { what: 'the button to show liked' });
      assert.equal((await api('GET', `/api/assets/${id}`)).isFavorite, true);
      const event = await waitFor(() => received.find((r) => r.json?.event === 'user.like.info_overlay'), {
        what: 'the like event at the webhook sink',
      });
      assert.deepEqual(
        event.json.assets.map((a) => a.id),
        [id],
      );

      // Rating: every copy of the widget on the page changes (overlay and panel).
      await s.page.locator('#more-info .more-info--rating .rating-star-container[data-star-index="3"]').click();
      await waitFor(
        () =>
          s.page.evaluate(
            (cls) =>
              [...document.querySelectorAll(`.${cls} .asset--metadata--rating-stars`)].map((e) =>
                e.classList.contains('rating-stars-4'),
              ),
            `rating-${id}`,
          ).then((copies) => copies.length === 2 && copies.every(Boolean)),
        { what: 'both widgets to show four stars' },
      );
      assert.equal((await api('GET', `/api/assets/${id}`)).exifInfo.rating, 4);

      // Hide: the button shows hidden and the photo carries the hide tag.
      const hide = s.page.locator('#more-info .more-info--hide-asset');
      await hide.click();
      await waitFor(() => hide.evaluate((b) => b.classList.contains('hidden')), { what: 'the button to show hidden' });
      const tags = (await api('GET', `/api/assets/${id}`)).tags.map((t) => t.value);
      // The library also has "TAVLO-SKIP"; the hide tag is matched in any case.
      assert.ok(tags.some((t) => t.toLowerCase() === 'tavlo-skip'), tags.join());

      if (process.env.TAVLO_SCREENSHOTS) await s.page.screenshot({ path: `${process.env.TAVLO_SCREENSHOTS}/more-info.png` });

      // Closed again, the slideshow goes on without the hidden photo.
      await s.page.keyboard.press('KeyI');
      await waitFor(async () => !(await bodyClasses(s.page)).includes('polling-paused'), { what: 'resume' });
      const other = ids.find((x) => x !== id);
      for (let i = 0; i < 3; i++) {
        const before = s.requests.length;
        await sleep(1100); // the next trigger's throttle
        await s.page.keyboard.press('ArrowRight');
        await waitFor(() => s.requests.length > before && s.requests.at(-1).status !== null, { what: 'the next slide' });
        const entry = shownEntry(s.requests.at(-1).body);
        assert.deepEqual(entryAssets(entry), [other], `slide ${i + 1} after the hide`);
      }
    } finally {
      await s.close();
    }
  });
});

describe('metadata block', { skip: skipReal }, () => {
  test('the rows stand inside the screen on every theme, the second split-view block on the right', async () => {
    const facts = {
      show_image_date: true,
      show_image_time: true,
      show_image_camera: true,
      show_image_exif: true,
      show_image_location: true,
      show_image_id: true,
      show_person_name: true,
      show_image_rating: true,
      duration: 60,
    };
    for (const [theme, layout, screen] of [
      ['fade', 'single', { width: 1920, height: 1080 }],
      ['solid', 'single', { width: 800, height: 1280 }],
      ['bubble', 'splitview', { width: 1920, height: 1080 }],
      ['blur', 'splitview', { width: 1920, height: 1080 }],
    ]) {
      const s = await openSlideshow(holder, { ...facts, theme, layout }, screen);
      try {
        await s.swapped(1);
        await sleep(1200); // the main element's fade-in
        const blocks = await s.page.evaluate(() =>
          [...document.querySelectorAll('#tavlo .asset--metadata')].map((b) => {
            const rows = [...b.querySelectorAll(':scope > div')].map((r) => r.getBoundingClientRect());
            const cell = b.closest('.frame--layout-splitview, .frame').getBoundingClientRect();
            const first = b.querySelector('.asset--metadata--has-icon');
            return {
              rows: rows.map((r) => [r.left, r.top, r.right, r.bottom]),
              cell: [cell.left, cell.top, cell.right, cell.bottom],
              right: b.classList.contains('right-align-icons'),
              background: first ? getComputedStyle(first).backgroundColor : '',
            };
          }),
        );
        if (process.env.TAVLO_SCREENSHOTS) {
          await s.page.screenshot({ path: `${process.env.TAVLO_SCREENSHOTS}/metadata-${theme}-${layout}.png` });
        }
        assert.ok(blocks.length >= 1, theme);
        for (const b of blocks) {
          assert.ok(b.rows.length >= 3, `${theme}: rows ${b.rows.length}`); // rating, date and id at least
          for (const [l, t, r, bottom] of b.rows) {
            assert.ok(l >= b.cell[0] - 1 && r <= b.cell[2] + 1 && t >= b.cell[1] - 1 && bottom <= b.cell[3] + 1,
              `${theme} ${layout}: a row at ${[l, t, r, bottom]} leaves its cell ${b.cell}`);
          }
          if (theme === 'bubble') assert.match(b.background, /rgba\(\d+, \d+, \d+, 0\.6\)/);
        }
        if (layout === 'splitview' && blocks.length === 2) {
          assert.equal(blocks[1].right, true);
          const [, , right] = blocks[1].rows[0];
          assert.ok(blocks[1].cell[2] - right < 40, `${theme}: the second block stands at the right (${right} of ${blocks[1].cell[2]})`);
        }
      } finally {
        await s.close();
      }
    }
  });
});

describe('keys and menu', { skip: skipReal }, () => {
  test('pause, the panels and their keys, the arrows, fullscreen and the menu area', async () => {
    const s = await openSlideshow(holder, { duration: 60, show_videos: true, up_arrow_action: 'fullscreen' });
    try {
      await s.swapped(1);
      const page = s.page;
      const classes = () => bodyClasses(page);
      const menuHidden = () => page.evaluate(() => document.querySelector('nav.navigation').classList.contains('navigation-hidden'));

      await page.keyboard.press('Space');
      await waitFor(async () => (await classes()).includes('polling-paused'), { what: 'Space to pause' });
      assert.equal(await menuHidden(), false, 'the menu shows while paused');
      await page.keyboard.press('Space');
      await waitFor(async () => !(await classes()).includes('polling-paused'), { what: 'Space to resume' });
      assert.equal(await menuHidden(), true);

      // I opens the panel on a running slideshow; R switches to the links without resuming.
      await page.keyboard.press('KeyI');
      await waitFor(async () => (await classes()).includes('more-info'), { what: 'I to open the panel' });
      await page.keyboard.press('KeyR');
      await waitFor(async () => (await classes()).includes('redirects-open'), { what: 'R to open the links' });
      assert.ok(!(await classes()).includes('more-info'));
      assert.ok((await classes()).includes('polling-paused'));
      assert.equal(await page.locator('#redirects-container').isVisible(), true);

      // The arrows walk the four links, wrapping round.
      const focused = () => page.evaluate(() => document.activeElement?.textContent ?? '');
      await page.keyboard.press('ArrowUp');
      assert.equal(await focused(), 'four', 'the first ArrowUp focuses the last link');
      await page.keyboard.press('ArrowDown');
      assert.equal(await focused(), 'one', 'ArrowDown from the last wraps to the first');
      await page.keyboard.press('ArrowDown');
      assert.equal(await focused(), 'three');
      await page.keyboard.press('KeyR');
      await waitFor(async () => !(await classes()).includes('polling-paused'), { what: 'R to close and resume' });
      assert.ok(!(await classes()).includes('redirects-open'));
      // The page keys act on the page itself, not on a focused link.
      await page.evaluate(() => document.activeElement?.blur());

      // Browser shortcuts keep their meaning.
      const prevented = await page.evaluate(() =>
        [
          ['KeyF', { ctrlKey: true }],
          ['KeyR', { ctrlKey: true }],
          ['KeyI', { metaKey: true }],
        ].map(([code, mods]) => {
          const e = new KeyboardEvent('keydown', { code, key: code.slice(3).toLowerCase(), bubbles: true, cancelable: true, ...mods });
          document.body.dispatchEvent(e);
          return e.defaultPrevented;
        }),
      );
      assert.deepEqual(prevented, [false, false, false]);

      // ArrowUp does what up_arrow_action names: fullscreen, and back.
      const fullscreenButton = () =>
        page.evaluate(() => [!!document.fullscreenElement, document.querySelector('.navigation--fullscreen').classList.contains('navigation--fullscreen-enabled')]);
      // The button follows the fullscreenchange event, which may come a moment after the document changed.
      const fullscreenIs = (want) => async () => (await fullscreenButton()).every((v) => v === want);
      await page.keyboard.press('ArrowUp');
      await waitFor(fullscreenIs(true), { what: 'fullscreen on, with its button' });
      await page.keyboard.press('ArrowUp');
      await waitFor(fullscreenIs(false), { what: 'fullscreen off, with its button' });

      // The menu area pauses with the menu and resumes; the menu's fullscreen button works.
      await page.mouse.click(960, 100);
      await waitFor(async () => (await classes()).includes('polling-paused'), { what: 'the menu area to pause' });
      await page.locator('.navigation--fullscreen').click();
      await waitFor(async () => (await fullscreenButton())[0], { what: 'the fullscreen button' });
      await page.locator('.navigation--fullscreen').click();
      await waitFor(async () => !(await fullscreenButton())[0], { what: 'the fullscreen button again' });
      await page.mouse.click(960, 100);
      await waitFor(async () => !(await classes()).includes('polling-paused'), { what: 'the menu area to resume' });

      // The arrows step through the slides (a photo shown twice in a row adds no entry).
      for (let n = 2; n < 8 && (await s.history()).length < 2; n++) {
        await sleep(1100);
        await page.keyboard.press('ArrowRight');
        await s.swapped(n);
      }
      assert.ok((await s.history()).length >= 2);
      await sleep(1100);
      await page.keyboard.press('ArrowLeft');
      await waitFor(() => s.requests.some((r) => r.path === '/asset/previous'), { what: 'a step back' });
    } finally {
      await s.close();
    }
  });

  test('the mute choice is stored, and every page load starts muted', async () => {
    const s = await openSlideshow(holder, { duration: 60, show_videos: true });
    try {
      await s.swapped(1);
      const state = () =>
        s.page.evaluate(() => [
          document.querySelector('.navigation--mute').classList.contains('is-muted'),
          localStorage.getItem('tavloVideoIsMuted'),
          window.immichTavlo.video.getMuted(),
        ]);
      assert.deepEqual((await state()).slice(0, 1), [true]);
      await s.page.keyboard.press('KeyM');
      await waitFor(async () => (await state())[0] === false, { what: 'M to unmute' });
      assert.deepEqual(await state(), [false, 'false', false]);
      assert.equal(await s.page.evaluate(() => window.immichTavlo.video.setMuted('yes')), false, 'only true mutes');

      await s.page.reload();
      await s.page.waitForSelector('#tavlo .frame');
      assert.deepEqual(await state(), [true, 'false', true], 'muted again after the reload, the choice kept');
    } finally {
      await s.close();
    }
  });
});
