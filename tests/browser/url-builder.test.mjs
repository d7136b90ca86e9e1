// The URL builder against the real server and the double's library: choose an
// album and a person through the searchable pickers, a layout and a duration,
// copy the built URL, open it, and the slideshow shows that choice's photos.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { newPage } from './lib/chromium.mjs';
import { entryAssets, openSlideshow, shownEntry, skipReal, useTavlo } from './lib/slideshow.mjs';
import { waitFor } from './lib/wait.mjs';

const API_KEY = 'browser-test-key';
const holder = useTavlo({ apiKey: API_KEY, config: 'tavlo:\n  enable_url_builder: true\n' });

async function immich(path, body) {
  const res = await fetch(`${holder.server.doubleUrl}${path}`, {
    method: body ? 'POST' : 'GET',
    headers: { 'x-api-key': API_KEY, 'Content-Type': 'application/json' },
    body: body ? JSON.stringify(body) : undefined,
  });
  assert.equal(res.status, 200, `${path} answered ${res.status}`);
  return res.json();
}

/** Every asset id the double finds for a metadata search. */
async function assetIds(filter) {
  const found = await immich('/api/search/metadata', { ...filter, size: 100 });
  return new Set(found.assets.items.map((a) => a.id));
}

/** Picks an option of a searchable multiple-choice field by typing its name. */
async function choose(page, field, name) {
  const picker = page.locator(`.choices:has(#url-builder-${field})`);
  await picker.click();
  await picker.locator('input.choices__input--cloned').fill(name);
  await picker.locator('.choices__list--dropdown .choices__item--selectable', { hasText: name }).first().click();
  await page.keyboard.press('Escape');
}

const resultURL = (page) => page.locator('#url-result--url').textContent();

describe('URL builder', { skip: skipReal }, () => {
  test('a URL built from the pickers opens a slideshow of the chosen album and person', async () => {
    const albums = await immich('/api/albums');
    const album = albums.find((a) => a.albumName === 'Holidays');
    const people = await immich('/api/people?size=1000');
    const person = people.people.find((p) => p.name === 'Emma');
    assert.ok(album && person, 'the sample library has the album and the person');
    const albumAssets = await assetIds({ filter: { albumIds: { any: [album.id] } } });
    const personAssets = await assetIds({ filter: { personIds: { any: [person.id] } } });
    // The display draws from both buckets: the album's photos and the person's.
    const chosen = new Set([...albumAssets, ...personAssets]);

    const { context, page, consoleLines } = await newPage(holder.browser, { width: 1400, height: 1000 });
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    let built;
    try {
      await page.goto(`${holder.server.url}url-builder`);
      await waitFor(async () => (await resultURL(page))?.startsWith('http://'), { what: 'the first build answer' });

      await choose(page, 'albums', 'Holidays');
      await choose(page, 'people', 'Emma');
      await page.selectOption('#url-builder-layout', 'single');
      await page.fill('#url-builder-duration', '3');
      await page.locator('#url-builder-duration').dispatchEvent('change');

      built = await waitFor(
        async () => {
          const text = await resultURL(page);
          return /duration=3/.test(text) && /layout=single/.test(text) && /person=/.test(text) && /album=/.test(text)
            ? text
            : null;
        },
        { what: 'the URL with every choice' },
      );
      const query = new URL(built).searchParams;
      assert.deepEqual(query.getAll('album'), [album.id]);
      assert.deepEqual(query.getAll('person'), [person.id]);

      await page.hover('.result');
      await page.click('.copy');
      await waitFor(() => page.locator('.copy.copied').count(), { what: 'the copied mark' });
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), built);
      assert.deepEqual(
        consoleLines.filter((l) => l.type === 'error' || l.type === 'pageerror'),
        [],
        'the page logs no errors',
      );
    } finally {
      await context.close();
    }

    // A display opens the URL as copied: this server, with the built query.
    const s = await openSlideshow(holder, new URL(built).search);
    try {
      for (let n = 1; n <= 3; n++) {
        const [record] = (await s.sent(n)).slice(n - 1, n);
        await waitFor(() => record.status !== null, { what: `answer ${n}` });
        assert.equal(record.status, 200);
        const shown = entryAssets(shownEntry(record.body) ?? '');
        assert.ok(shown.length > 0 && shown.every((id) => chosen.has(id)), `slide ${n} is from the choice: ${shown}`);
      }
    } finally {
      await s.close();
    }
  });
});
