// Slide frames: the removal of surplus frames after each swap, which frame is
// on screen, and what a frame's load hook set going. The transitions that add
// frames keep the old one underneath while the new one animates in, so two
// frames stay; a third means the oldest can go. What a frame starts when it
// loads (the retry of the error and message frames, a video's supervision)
// belongs to it and must not act once a newer frame is on screen, even while
// the old one still lies underneath.
import { elements } from './dom';
import { clientSettings } from './settings';

const SCRIPT_REMOVAL_DELAY_MS = 1000;

// Push transitions insert the new frame first, the others last.
const pushes = (): boolean => (clientSettings.transition ?? '').startsWith('push');

export function cleanupFrames(): void {
  const main = elements.main ?? document.getElementById('tavlo');
  if (main) {
    // The fragment's inline scripts have run by now; drop them a little later.
    const scripts = Array.from(main.querySelectorAll('script'));
    window.setTimeout(() => scripts.forEach((s) => s.remove()), SCRIPT_REMOVAL_DELAY_MS);
  }

  const frames = document.querySelectorAll('.frame');
  if (frames.length === 0) {
    console.debug('No frames found to clean up');
    return;
  }
  if (frames.length <= 2) {
    return;
  }
  const oldest = pushes() ? frames[frames.length - 1] : frames[0];
  try {
    oldest?.remove();
  } catch (err) {
    console.error('Failed to remove frame:', err);
  }
}

/** The frame on screen: the one swapped in last. */
export function newestFrame(): Element | null {
  const frames = document.querySelectorAll('.frame');
  if (frames.length === 0) {
    return null;
  }
  return (pushes() ? frames[0] : frames[frames.length - 1]) ?? null;
}

const onScreen = (frame: Element): boolean => frame.isConnected && frame === newestFrame();

// The frame whose load hook runs at this moment.
let loading: Element | null = null;

/** True inside the load hook of a frame that a newer one has already replaced. */
export function inReplacedFrameLoad(): boolean {
  return loading !== null && !onScreen(loading);
}

// The error and message frames' load hook is "setTimeout(function() {
// tavlo.triggerNewAsset(); }, 5000);": a timer the page cannot see. Each such
// load is noted with the time its call falls due, so that the call can be told
// apart from any other caller's and tied to its frame. Timers of one delay
// fire in the order they were set, so the oldest due note is the caller's.
interface FrameRetry {
  frame: Element;
  due: number;
}

const retries: FrameRetry[] = [];
const RETRY_SLACK_MS = 100;
// A hidden page's timers may run up to a minute late; a note this old has lost
// its call. The notes are also bounded by this: a frame comes with each swap,
// and each swap takes a request.
const RETRY_NOTE_LIFETIME_MS = 120000;
const DEFAULT_RETRY_MS = 5000;

const HOOK_DELAY = /tavlo\.triggerNewAsset\(\)[\s\S]*?,\s*(\d+)\s*\)/;

/** The delay after which a frame's load hook asks for the next asset, or null when it does not. */
function retryDelay(frame: Element): number | null {
  for (const attr of Array.from(frame.attributes)) {
    if (!/^(data-)?hx-on/.test(attr.name) || !attr.value.includes('tavlo.triggerNewAsset')) {
      continue;
    }
    if (!attr.value.includes('setTimeout')) {
      return 0;
    }
    const ms = Number(HOOK_DELAY.exec(attr.value)?.[1] ?? DEFAULT_RETRY_MS);
    return Number.isFinite(ms) ? ms : DEFAULT_RETRY_MS;
  }
  return null;
}

function forgetOld(now: number): void {
  while (retries.length > 0 && (retries[0]?.due ?? now) + RETRY_NOTE_LIFETIME_MS < now) {
    retries.shift();
  }
}

function isFrame(target: EventTarget | null): target is Element {
  return target instanceof Element && target.classList.contains('frame');
}

/**
 * The retry a call of the page's triggerNewAsset comes from: the frame that
 * set it, or null for a call of another kind.
 */
export function takeDueRetry(now: number = performance.now()): { frame: Element } | null {
  forgetOld(now);
  const i = retries.findIndex((r) => r.due <= now + RETRY_SLACK_MS);
  return i < 0 ? null : (retries.splice(i, 1)[0] ?? null);
}

/** True when a frame's own retry may still act: its frame is the one on screen. */
export function retryStillOwned(retry: { frame: Element }): boolean {
  return onScreen(retry.frame);
}

/** Follows the frames' load hooks: installed once, before the first slide. */
export function watchFrameLoads(): void {
  // Capture runs before the frame's own hook, the plain listener after it.
  document.addEventListener(
    'htmx:load',
    (e) => {
      if (!isFrame(e.target)) {
        return;
      }
      const frame = e.target;
      loading = frame;
      // Also ends when a hook stops the event before the listener below.
      queueMicrotask(() => {
        if (loading === frame) {
          loading = null;
        }
      });
      const delay = retryDelay(frame);
      if (delay !== null) {
        const now = performance.now();
        forgetOld(now);
        retries.push({ frame, due: now + delay });
      }
    },
    true,
  );
  document.addEventListener('htmx:load', (e) => {
    if (e.target === loading) {
      loading = null;
    }
  });
}
