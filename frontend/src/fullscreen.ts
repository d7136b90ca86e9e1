// Fullscreen through whichever of the browser's four interfaces exists.
import { elements } from './dom';

interface FullscreenApi {
  request: string;
  exit: string;
  element: string;
  enabled: string;
}

const CANDIDATES: FullscreenApi[] = [
  { request: 'requestFullscreen', exit: 'exitFullscreen', element: 'fullscreenElement', enabled: 'fullscreenEnabled' },
  { request: 'mozRequestFullScreen', exit: 'mozCancelFullScreen', element: 'mozFullScreenElement', enabled: 'mozFullScreenEnabled' },
  { request: 'webkitRequestFullscreen', exit: 'webkitExitFullscreen', element: 'webkitFullscreenElement', enabled: 'webkitFullscreenEnabled' },
  { request: 'msRequestFullscreen', exit: 'msExitFullscreen', element: 'msFullscreenElement', enabled: 'msFullscreenEnabled' },
];

type Dynamic = Record<string, unknown>;

const api: FullscreenApi | null =
  CANDIDATES.find((c) => typeof (document.documentElement as unknown as Dynamic)[c.request] === 'function') ?? null;

let fullscreenOn = false;

export function hasFullscreen(): boolean {
  return api !== null;
}

export function removeButtonWithoutFullscreen(): void {
  if (!api) {
    elements.fullscreenButton?.remove();
  }
}

function call(target: unknown, name: string): void {
  try {
    const fn = (target as Dynamic)[name];
    if (typeof fn === 'function') {
      const result: unknown = fn.call(target);
      if (result instanceof Promise) {
        result.catch((err: unknown) => console.error('Fullscreen change refused:', err));
      }
    }
  } catch (err) {
    console.error('Fullscreen change refused:', err);
  }
}

export function toggleFullscreen(): void {
  if (!api) {
    return;
  }
  if (fullscreenOn) {
    call(document, api.exit);
  } else {
    call(document.body, api.request);
  }
  fullscreenOn = !fullscreenOn;
  elements.fullscreenButton?.classList.toggle('navigation--fullscreen-enabled');
}

/** Keeps the flag and the button right when fullscreen is left by the browser's own means. */
export function watchFullscreenChanges(): void {
  document.addEventListener('fullscreenchange', () => {
    fullscreenOn = api !== null && Boolean((document as unknown as Dynamic)[api.element]);
    elements.fullscreenButton?.classList.toggle('navigation--fullscreen-enabled', fullscreenOn);
  });
}
