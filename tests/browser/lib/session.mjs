// One browser per test file, and a stand-in server with a page on it per test.
import { after, before } from 'node:test';
import { launchChromium, newPage } from './chromium.mjs';
import { startFixture } from './fixture.mjs';

/** Launches chromium before the file's tests and closes it after them. */
export function useBrowser() {
  const holder = { browser: null };
  before(async () => {
    holder.browser = await launchChromium();
  });
  after(async () => {
    await holder.browser?.close();
  });
  return holder;
}

/** Opens the stand-in's page; the caller closes what it gets back. */
export async function openFixturePage(holder, fixtureOptions, pageOptions) {
  const fixture = await startFixture(fixtureOptions);
  const { context, page, consoleLines } = await newPage(holder.browser, pageOptions);
  await page.goto(fixture.url);
  return {
    fixture,
    page,
    consoleLines,
    async close() {
      await context.close();
      await fixture.close();
    },
  };
}

export const assetRequests = (fixture) => fixture.assetRequests();
export const answered = (fixture, n) => () => assetRequests(fixture).filter((r) => r.answeredAt).length >= n;
export const shownSlide = (page) => page.evaluate(() => document.querySelector('.frame:last-of-type')?.dataset.n ?? null);
export { navDisabled, clickNext, clickPrev } from './controls.mjs';
