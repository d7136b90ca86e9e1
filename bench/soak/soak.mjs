// The slideshow left running for a long time while the photo server comes and
// goes: Tavlo and the Immich double on loopback, one page in chromium at a
// slide time of one second, and the double stopped and started again on its
// port every few minutes. What counts is that the page never stops asking for
// slides: the longest time in which it had neither a request in flight nor
// one coming from its timer (from the end of one asset request to the start
// of the next), and how soon real slides come back after each restart of the
// photo server. How long single requests ran while the photo server was away
// is printed beside it: that is the server's part.
//
//   node bench/soak/soak.mjs [--minutes 60] [--cycle 180] [--down 30] [--duration 1]
//
// Needs build/tavlo and build/tavlo-immich-double (make build) and chromium on
// PATH, as the browser tests do. Prints its figures and exits 1 on a stall or
// when slides did not come back after a restart.
import { parseArgs } from 'node:util';
import { launchChromium, newPage } from '../../tests/browser/lib/chromium.mjs';
import { missingBinaries, startTavlo } from '../../tests/browser/lib/tavlo-servers.mjs';
import { sleep } from '../../tests/browser/lib/wait.mjs';

const { values } = parseArgs({
  options: {
    minutes: { type: 'string', default: '60' },
    cycle: { type: 'string', default: '180' },
    down: { type: 'string', default: '30' },
    duration: { type: 'string', default: '1' },
  },
});
const minutes = Number(values.minutes);
const cycleS = Number(values.cycle);
const downS = Number(values.down);
const duration = Number(values.duration);
// An idle time longer than this is a stall: the slide time, the longest
// throttle window of the page (3 s) and room for a loaded machine.
const STALL_MS = duration * 1000 + 3000 + 5000;

const missing = missingBinaries();
if (missing) {
  console.error(`soak: ${missing}`);
  process.exit(2);
}

const [browser, server] = await Promise.all([launchChromium(), startTavlo()]);
const { page, consoleLines } = await newPage(browser);
const requests = []; // { at, endedAt, status, kind }
page.on('request', (req) => {
  if (new URL(req.url()).pathname.startsWith('/asset/')) requests.push({ at: Date.now(), endedAt: null, req, status: null, kind: null });
});
page.on('requestfinished', async (req) => {
  const r = requests.find((x) => x.req === req);
  if (!r) return;
  r.endedAt = Date.now();
  const res = await req.response().catch(() => null);
  r.status = res ? res.status() : 0;
  const body = res ? await res.text().catch(() => '') : '';
  r.kind = body.includes('frame-error') ? 'error' : body.includes('class="frame') ? 'slide' : 'other';
  r.req = null;
});
page.on('requestfailed', (req) => {
  const r = requests.find((x) => x.req === req);
  if (r) Object.assign(r, { endedAt: Date.now(), status: 0, kind: 'failed', req: null });
});

const outages = []; // { stoppedAt, startedAt, firstSlideAt }
const started = Date.now();
const end = started + minutes * 60e3;
let exitCode = 0;
try {
  await page.goto(`${server.url}?duration=${duration}`);
  let nextStop = started + cycleS * 1000;
  while (Date.now() < end) {
    await sleep(1000);
    if (Date.now() >= nextStop && Date.now() + downS * 1000 < end) {
      const outage = { stoppedAt: Date.now(), startedAt: null, firstSlideAt: null };
      outages.push(outage);
      await server.stopDouble();
      await sleep(downS * 1000);
      await server.startDouble();
      outage.startedAt = Date.now();
      nextStop = outage.startedAt + cycleS * 1000;
      console.log(`${new Date().toISOString()} photo server back after ${downS} s; ${requests.length} asset requests so far`);
    }
  }
} finally {
  await browser.close();
  await server.stop();
}

let longest = { idle: 0, at: started };
let longestRequest = 0;
let stalls = 0;
for (let i = 0; i < requests.length; i++) {
  const r = requests[i];
  const endedAt = r.endedAt ?? end;
  longestRequest = Math.max(longestRequest, endedAt - r.at);
  const nextAt = requests[i + 1]?.at ?? end;
  const idle = nextAt - endedAt;
  if (idle > longest.idle) longest = { idle, at: endedAt };
  if (idle > STALL_MS) stalls++;
}
for (const o of outages) o.firstSlideAt = requests.find((r) => r.at > o.startedAt && r.kind === 'slide')?.at ?? null;
// A restart this close to the end may not have had its first slide yet.
const judged = outages.filter((o) => o.firstSlideAt !== null || o.startedAt < end - 60e3);
const count = (kind) => requests.filter((r) => r.kind === kind).length;
const backAfter = judged.filter((o) => o.firstSlideAt !== null).map((o) => o.firstSlideAt - o.startedAt);
const pageErrors = consoleLines.filter((l) => l.type === 'pageerror');

console.log(`soak: ${minutes} min at a slide time of ${duration} s, photo server stopped ${outages.length} times for ${downS} s`);
console.log(`asset requests ${requests.length}: slides ${count('slide')}, error frames ${count('error')}, other ${count('other')}, failed ${count('failed')}`);
console.log(`longest time with no asset request in flight ${longest.idle} ms (at +${Math.round((longest.at - started) / 1000)} s); stalls over ${STALL_MS} ms: ${stalls}`);
console.log(`longest single asset request ${longestRequest} ms`);
if (backAfter.length > 0) {
  console.log(`first slide after the photo server came back: median ${backAfter.sort((a, b) => a - b)[Math.floor(backAfter.length / 2)]} ms, worst ${Math.max(...backAfter)} ms (${backAfter.length} of ${judged.length} restarts)`);
}
console.log(`script errors on the page: ${pageErrors.length}`);
for (const e of pageErrors.slice(0, 5)) console.log(`  ${e.text}`);
if (stalls > 0 || backAfter.length < judged.length) exitCode = 1;
process.exit(exitCode);
