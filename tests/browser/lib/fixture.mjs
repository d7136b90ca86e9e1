// A small stand-in for the slideshow server, for the few cases the real one
// cannot be made to show on demand (a video that fails to play, an event
// stream before the server has one). It serves a page that keeps the page
// contract of the real slideshow page (the main element with its triggers and
// hooks, the slide container with its swap mode and transition classes, the
// history form, the client-data element) together with the real bundle and
// style sheet, and answers asset requests with slide frames or queued answers.
// Every request is recorded with its arrival time and form values.
import http from 'node:http';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const assetsDir = fileURLToPath(new URL('../../../frontend/public/assets/', import.meta.url));

const TYPES = {
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.gif': 'image/gif',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.svg': 'image/svg+xml',
};

const escapeHtml = (s) =>
  String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&#34;', "'": '&#39;' })[c]);

const fmt1 = (n) => n.toFixed(1);
const fmt6 = (n) => n.toFixed(6);

const SLIDES = ['slide-up', 'slide-down', 'slide-left', 'slide-right', 'slide-random'];
const PUSHES = ['push-up', 'push-down', 'push-left', 'push-right', 'push-random'];

/** Swap mode, container classes and duration style of a transition, as the slide container writes them. */
export function transitionGroup(transition, d = {}) {
  const fade = d.fade ?? 1;
  const crossFade = d.crossFade ?? 1;
  const slide = d.slide ?? 2;
  const push = d.push ?? 3;
  if (transition === 'fade') {
    return {
      swap: `innerHTML swap:${fmt1(fade)}s`,
      classes: ['transition-fade'],
      style: `.transition-fade #tavlo.htmx-swapping {transition: opacity ${fmt1(fade)}s ease-out;}`,
      throttle: 1,
    };
  }
  if (transition === 'cross-fade') {
    return {
      swap: 'beforeend',
      classes: ['transition-cross-fade'],
      style: `.transition-cross-fade .frame {animation-duration: ${fmt1(crossFade)}s;}`,
      throttle: 1,
    };
  }
  if (SLIDES.includes(transition)) {
    return {
      swap: `beforeend settle:${fmt1(slide)}s`,
      classes: ['transition-slide', `transition-${transition}`],
      style: `.transition-slide .frame {animation-duration: ${fmt1(slide)}s;}`,
      throttle: slide,
    };
  }
  if (PUSHES.includes(transition)) {
    return {
      swap: `afterbegin settle:${fmt1(push)}s`,
      classes: ['transition-push', `transition-${transition}`],
      style: `.transition-push .frame.htmx-added, .transition-push .frame.htmx-added ~ .frame {animation-duration: ${fmt1(push)}s;}`,
      throttle: push,
    };
  }
  return { swap: 'beforeend', classes: ['transition-none'], style: '', throttle: 1 };
}

/** The slideshow page for the given settings. */
export function slideshowPage(opts = {}) {
  const transition = opts.transition ?? '';
  const group = transitionGroup(transition, opts.durations);
  const t = fmt6(group.throttle);
  const nav = !opts.disableNavigation;
  const triggers = ['load'];
  if (nav) {
    triggers.push(
      `click from:#navigation-interaction-area--next-asset throttle:${t}s`,
      `click from:.navigation--next-asset throttle:${t}s`,
      `keyup[key=='ArrowRight'] from:body throttle:${t}s`,
    );
  }
  triggers.push('tavlo-new-asset throttle:1s', 'tavlo-new-offline-asset from:body');
  const prevTrigger = [
    `click throttle:${t}s`,
    `click from:.navigation--prev-asset throttle:${t}s`,
    `keyup[key=='ArrowLeft'] from:body throttle:${t}s`,
    `tavlo-prev-asset throttle:${t}s`,
  ].join(', ');

  const httpTimeout = opts.httpTimeout ?? 20;
  const headers = {
    'tavlo-version': '0.47.1',
    'tavlo-device-id': 'fixture-device',
    'X-Timestamp': 1700000000,
    'X-Signature': '0'.repeat(64),
  };
  const clientData = {
    burnInDuration: 30,
    burnInInterval: 0,
    burnInOpacity: 70,
    clockSource: 'client',
    dateFormat: 'dd/MM/yyyy',
    debug: false,
    debugVerbose: false,
    disableNavigation: Boolean(opts.disableNavigation),
    disableScreensaver: false,
    downArrowAction: '',
    duration: opts.duration ?? 60,
    httpTimeout,
    langCode: 'en_GB',
    livePhotoLoopDelay: 0,
    livePhotos: false,
    params: opts.params ?? {},
    showAmPm: true,
    showDate: false,
    showMoreInfo: true,
    showRedirects: false,
    showSeconds: false,
    showTime: false,
    timeFormat: '24',
    transition,
    upArrowAction: '',
    version: '0.47.1',
  };
  const classes = [...group.classes, `layout-${opts.layout ?? 'single'}`];
  if (opts.frameless) classes.push('frameless');
  const params = Object.entries(opts.params ?? {})
    .flatMap(([k, vs]) => [].concat(vs).map((v) => `<input class="tavlo-param" type="hidden" name="${escapeHtml(k)}" value="${escapeHtml(v)}">`))
    .join('');
  const menu = nav
    ? `<nav id="navigation-interaction-area">` +
      `<div id="navigation-interaction-area--previous-asset" hx-post="/asset/previous" hx-target="#tavlo" hx-trigger="${escapeHtml(prevTrigger)}" hx-on::before-request="tavlo.checkHistoryExists(event)" hx-on::after-swap="tavlo.cleanupFrames(), tavlo.releaseRequestLock()"></div>` +
      `<div id="navigation-interaction-area--menu" class="navigation-interaction-area--menu-top"></div>` +
      `<div id="navigation-interaction-area--next-asset"></div></nav>` +
      `<div id="more-info" hx-swap-oob="true"></div>` +
      `<nav class="navigation navigation-hidden navigation-top"><div class="navigation--media-buttons rounded">` +
      `<div class="navigation--item navigation--prev-asset" title="Previous Asset">&lt;</div>` +
      `<div class="navigation--item navigation--play-pause" title="Play/Pause"><span class="navigation--play-pause--pause">II</span> <span class="navigation--play-pause--play">&gt;</span></div>` +
      `<div class="navigation--item navigation--next-asset" title="Next Asset">&gt;</div></div>` +
      `<div class="navigation--item navigation--fullscreen rounded" title="Fullscreen"><span class="navigation--fullscreen--enter">[]</span> <span class="navigation--fullscreen--exit">][</span></div></nav>`
    : '';
  return `<!doctype html><html class="notranslate" hx-include=".tavlo-param, .tavlo-history--entry" hx-request="${escapeHtml(JSON.stringify({ timeout: httpTimeout > 0 ? httpTimeout * 4000 : 0 }))}" hx-vals="js:{...tavlo.clientData()}" lang="en">
<head><meta charset="UTF-8"><meta name="viewport" content="width=device-width, initial-scale=1.0"><title>Immich Tavlo</title>
<link rel="stylesheet" href="/assets/css/tavlo.css">${opts.head ?? ''}</head>
<body class="notranslate"><div id="tavlo-container" hx-swap="${escapeHtml(group.swap)}" class="${escapeHtml(classes.join(' '))}" hx-headers="${escapeHtml(JSON.stringify(headers))}">${group.style ? `<style>${group.style}</style>` : ''}
<main id="tavlo" hx-post="/asset/new" hx-trigger="${escapeHtml(triggers.join(',\n\t\t'))}" hx-on::before-send="tavlo.setRequestLock(event)" hx-on::after-swap="tavlo.releaseRequestLock(), tavlo.cleanupFrames()"><img class="tavlo--spinner-rotate" src="/assets/images/spinner_rotate.gif" alt="Loading spinner"></main>
${opts.showProgressBar === false ? '' : '<div class="progress progress-top"><div class="progress--bar"></div></div>'}
${menu}
<form id="tavlo-params">${params}</form>
<form id="tavlo-history" hx-swap-oob="true"><input class="tavlo-history--entry" type="hidden" value=""></form>
<div class="status"><svg id="offline" width="16" height="16"></svg></div>
${opts.extraBody ?? ''}
<script id="tavlo-data" type="application/json">${JSON.stringify(clientData).replace(/</g, '\\u003c')}</script>
<script src="/assets/js/tavlo.js"></script></div></body></html>`;
}

/** A picture as an SVG data URL: a colour field with a large number. */
function pictureUrl(n, { blur = false } = {}) {
  const [width, height] = [1600, 1067];
  const hue = (n * 67) % 360;
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">` +
    `<rect width="100%" height="100%" fill="hsl(${hue},70%,45%)"/>` +
    (blur ? '' : `<text x="50%" y="58%" font-size="320" text-anchor="middle" fill="white" font-family="sans-serif">${n}</text>`) +
    `</svg>`;
  return `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`;
}

/** The history inputs after a new slide, by the server's update rule. */
function updatedHistory(posted, entry) {
  if (posted.length === 0) return [entry];
  const last = posted[posted.length - 1];
  if (last !== '' && last.startsWith('*')) {
    const earlier = posted.slice(0, -1).map((e) => e.replaceAll('*', ''));
    if (last === entry) return [...earlier, last];
    return [...earlier, last.replaceAll('*', ''), entry];
  }
  return posted;
}

/** An asset fragment: one frame and the out-of-band history form. */
function assetFragment(n, posted) {
  const history = updatedHistory(posted, `*asset-${n}:`);
  return (
    `<div class="frame" data-n="${n}">` +
    `<div class="frame--background"><img src="${pictureUrl(n, { blur: true })}" alt="Blurred image background"></div>` +
    `<div class="frame--image"><img class="frame--image-fit-contain frame--image--landscape" src="${pictureUrl(n)}" alt="Main image"></div>` +
    `</div>` +
    `<form id="tavlo-history" hx-swap-oob="true">` +
    history.map((e) => `<input type="hidden" class="tavlo-history--entry" name="history" value="${escapeHtml(e)}">`).join('') +
    `</form>`
  );
}

/**
 * Starts the stand-in on a free loopback port. `page` holds the options of
 * slideshowPage; `answers` is a queue of per-request answers for the asset
 * routes ({status, delayMs, body}), starting with `answers`; without one, a
 * new slide is answered.
 */
export async function startFixture({ page = {}, answers: firstAnswers = [] } = {}) {
  const requests = [];
  const answers = [...firstAnswers];
  let slideCount = 0;
  const sseClients = new Set();

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const form = new URLSearchParams(Buffer.concat(chunks).toString());
    const record = { method: req.method, path: url.pathname, time: Date.now(), form, headers: req.headers };
    requests.push(record);

    if (url.pathname === '/') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store' });
      res.end(slideshowPage(page));
      return;
    }
    if (url.pathname === '/health') {
      res.writeHead(200, { 'Content-Type': 'text/plain; charset=UTF-8' });
      res.end('OK');
      return;
    }
    if (url.pathname === '/sse') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
      res.write(`event: ${url.searchParams.get('stream')}\ndata: <span class="sse-payload">from the stream</span>\n\n`);
      sseClients.add(res);
      req.on('close', () => sseClients.delete(res));
      return;
    }
    if (req.method === 'POST' && (url.pathname === '/asset/new' || url.pathname === '/asset/previous')) {
      const answer = answers.shift() ?? {};
      if (answer.delayMs) await new Promise((r) => setTimeout(r, answer.delayMs));
      record.answeredAt = Date.now();
      if (answer.status && answer.status !== 200) {
        res.writeHead(answer.status);
        res.end(answer.body ?? '');
        return;
      }
      slideCount += 1;
      record.slide = slideCount;
      res.writeHead(200, { 'Content-Type': 'text/html; charset=UTF-8', 'Cache-Control': 'no-store' });
      res.end(answer.body ?? assetFragment(slideCount, form.getAll('history')));
      return;
    }
    if (req.method === 'GET' && url.pathname.startsWith('/assets/')) {
      const file = path.join(assetsDir, path.normalize(url.pathname.slice('/assets/'.length)));
      if (!file.startsWith(assetsDir)) {
        res.writeHead(400);
        res.end();
        return;
      }
      try {
        const body = await readFile(file);
        res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
        res.end(body);
      } catch {
        res.writeHead(404);
        res.end();
      }
      return;
    }
    res.writeHead(404);
    res.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();

  return {
    url: `http://127.0.0.1:${port}/`,
    requests,
    answers,
    assetRequests: () => requests.filter((r) => r.path.startsWith('/asset/')),
    async close() {
      for (const c of sseClients) c.destroy();
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
