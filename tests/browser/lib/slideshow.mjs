// The slideshow page of the real server in chromium. One browser and one pair
// of programs (Tavlo and the Immich double) per test file; every test opens
// its own page, which the server tells apart by its own device id.
//
// What a page did is recorded twice: inside the page, with the page's own
// clock (performance.now), when htmx sends an asset request, when it ends and
// when its answer is swapped in; and from outside, every asset request as the
// network saw it, with its form values and, once it ended, its status.
import { after, before } from 'node:test';
import { launchChromium, newPage } from './chromium.mjs';
import { missingBinaries, startTavlo } from './tavlo-servers.mjs';
import { waitFor } from './wait.mjs';

/** The reason the real-server tests cannot run here, or false. */
export const skipReal = missingBinaries();

/**
 * Launches chromium and starts the programs before the file's tests, and ends
 * them after. `serverOptions` go to startTavlo.
 */
export function useTavlo(serverOptions = {}) {
  const holder = { browser: null, server: null };
  if (skipReal) return holder;
  before(async () => {
    [holder.browser, holder.server] = await Promise.all([launchChromium(), startTavlo(serverOptions)]);
  });
  after(async () => {
    await Promise.all([holder.browser?.close(), holder.server?.stop()]);
  });
  return holder;
}

/** A page query from an object; arrays repeat their key. */
export function pageQuery(query = {}) {
  const q = new URLSearchParams();
  for (const [k, v] of Object.entries(query)) {
    for (const one of [].concat(v)) q.append(k, String(one));
  }
  const text = q.toString();
  return text ? `?${text}` : '';
}

// Runs in the page before any of its scripts.
function recorder() {
  const log = [];
  let mostFrames = 0;
  const frames = () => document.querySelectorAll('#tavlo .frame').length;
  const note = () => {
    mostFrames = Math.max(mostFrames, frames());
  };
  Object.defineProperty(window, '__tavloTest', {
    value: { log, mostFrames: () => mostFrames, resetMostFrames: () => (mostFrames = frames()) },
  });
  const pathOf = (e) => e.detail?.requestConfig?.path ?? e.detail?.pathInfo?.requestPath ?? '';
  for (const [name, kind] of [
    ['htmx:beforeSend', 'send'],
    ['htmx:afterRequest', 'done'],
    ['htmx:afterSwap', 'swap'],
  ]) {
    document.addEventListener(
      name,
      (e) => {
        const path = pathOf(e);
        if (!path.startsWith('/asset/')) return;
        // Out-of-band parts of an answer (the history form, the panel) are swaps of their own.
        if (kind === 'swap' && e.target?.id !== 'tavlo') return;
        log.push({ kind, path, t: performance.now(), status: e.detail?.xhr?.status ?? 0 });
      },
      true,
    );
  }
  // The count of frames that stay: taken once the task that changed the main
  // element's children is over, so after the swap's own clean-up.
  document.addEventListener('DOMContentLoaded', () => {
    const main = document.getElementById('tavlo');
    if (main) new MutationObserver(note).observe(main, { childList: true });
  });
}

/**
 * Opens the slideshow page with the given query (an object, see pageQuery, or
 * a text starting with "?"). `timezoneId` fixes the page's time zone;
 * `beforeLoad(page)` runs before the page is loaded (to install a clock, say).
 * The caller closes what it gets back.
 */
export async function openSlideshow(holder, query = {}, { width = 1920, height = 1080, timezoneId, beforeLoad } = {}) {
  const { context, page, consoleLines } = await newPage(holder.browser, { width, height, timezoneId });
  const requests = [];
  page.on('request', (req) => {
    const url = new URL(req.url());
    if (!url.pathname.startsWith('/asset/')) return;
    const record = {
      path: url.pathname,
      at: Date.now(),
      form: new URLSearchParams(req.postData() ?? ''),
      headers: req.headers(),
      status: null, // set once the answer has been read
      finishedAt: null, // when the answer had come (Date.now)
      body: '',
      request: req,
    };
    requests.push(record);
  });
  const settle = async (req) => {
    const record = requests.find((r) => r.request === req);
    if (!record) return;
    record.finishedAt = Date.now();
    const res = await req.response().catch(() => null);
    record.body = res ? await res.text().catch(() => '') : '';
    record.status = res ? res.status() : 0;
  };
  page.on('requestfinished', settle);
  page.on('requestfailed', (req) => {
    const record = requests.find((r) => r.request === req);
    if (record) Object.assign(record, { status: 0, finishedAt: Date.now() });
  });
  await page.addInitScript(recorder);
  if (beforeLoad) await beforeLoad(page);
  const url = holder.server.url.replace(/\/$/, '') + '/' + (typeof query === 'string' ? query : pageQuery(query));
  await page.goto(url);
  const log = () => page.evaluate(() => window.__tavloTest.log.slice());
  return {
    page,
    consoleLines,
    url,
    /** Asset requests as the network saw them, oldest first. */
    requests,
    log,
    /** The in-page records of one kind ('send', 'done', 'swap'). */
    async events(kind) {
      return (await log()).filter((e) => e.kind === kind);
    },
    /** Waits until n asset answers have been swapped in, and gives the swap records. */
    async swapped(n, { timeout = 30000 } = {}) {
      return waitFor(
        async () => {
          const swaps = (await log()).filter((e) => e.kind === 'swap');
          return swaps.length >= n ? swaps : null;
        },
        { timeout, what: `${n} swapped slides` },
      );
    },
    /** Waits until n asset requests have ended in the page. */
    async ended(n, { timeout = 30000 } = {}) {
      return waitFor(
        async () => {
          const done = (await log()).filter((e) => e.kind === 'done');
          return done.length >= n ? done : null;
        },
        { timeout, what: `${n} ended asset requests` },
      );
    },
    /** Waits until the network has seen n asset requests. */
    async sent(n, { timeout = 30000 } = {}) {
      await waitFor(() => requests.length >= n, { timeout, what: `${n} asset requests` });
      return requests.slice();
    },
    now: () => page.evaluate(() => performance.now()),
    mostFrames: () => page.evaluate(() => window.__tavloTest.mostFrames()),
    history: () => page.evaluate(() => [...document.querySelectorAll('.tavlo-history--entry')].map((i) => i.value)),
    close: () => context.close(),
  };
}

/**
 * Pauses the page's fake clock (page.clock.install) a moment after its own
 * now: a fixed time to pause at may already lie behind it on a busy machine.
 */
export async function pauseClock(page, aheadMs = 500) {
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + aheadMs);
}

/**
 * Holds the page's requests whose URL matches `pattern` in the browser until
 * the returned function is called; then they go on to the server.
 */
export async function holdRequests(page, pattern) {
  let release;
  const gate = new Promise((resolve) => (release = resolve));
  await page.route(pattern, async (route) => {
    await gate;
    await route.continue();
  });
  return release;
}

/** Ids of the assets of a history entry, without the marker and the users. */
export const entryAssets = (entry) =>
  entry
    .replace(/^\*/, '')
    .split(',')
    .map((pair) => pair.split(':')[0]);

const ENTITIES = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&#34;': '"', '&quot;': '"', '&#39;': "'" };
const decodeAttribute = (text) => text.replace(/&(amp|lt|gt|#34|quot|#39);/g, (e) => ENTITIES[e]);

/** The history entries that an asset answer writes into the page's history form. */
export function answerHistory(body) {
  const form = /<form id="tavlo-history"[^>]*>([\s\S]*?)<\/form>/.exec(body)?.[1] ?? '';
  return [...form.matchAll(/<input[^>]*\bvalue="([^"]*)"/g)].map((m) => decodeAttribute(m[1]));
}

/** The entry an asset answer puts on screen: the one with the marker. */
export const shownEntry = (body) => answerHistory(body).find((e) => e.startsWith('*')) ?? null;

/** The render id that a slide frame carries, from an answer or from the page. */
export const frameId = (html) => /\bframe-([0-9a-f]{8}-[0-9a-f-]{27})\b/.exec(html)?.[1] ?? null;
