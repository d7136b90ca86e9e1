// The request lock around asset requests, and the slide timer's hold while
// one runs. The lock greys the next and previous buttons; previous-asset
// requests are refused while it is held. It does not hold back the main
// element's own requests (htmx already sends at most one per element), and
// only a swap or a send error frees it: after a reply that swaps nothing it
// stays held, and the next slide request of the main element is what brings
// the swap that frees it. The timer is held apart from the lock, from the
// moment a request is sent until it ends, so that a request that is refused
// or never sent cannot leave it stopped, and so that the viewer's pause keeps
// its own state.
import { greyNavigationButtons, ungreyNavigationButtons } from './menu';
import { controller } from './polling';

const ASSET_PATHS = new Set(['/asset/new', '/asset/offline', '/asset/previous']);

let requestLock = false;

interface HtmxRequestDetail {
  pathInfo?: { requestPath?: string };
  requestConfig?: { path?: string };
}

/** The path an htmx request event is for, or "" when the event names none. */
export function requestPathOf(event: unknown): string {
  const detail = (event as { detail?: HtmxRequestDetail } | null | undefined)?.detail;
  return detail?.pathInfo?.requestPath ?? detail?.requestConfig?.path ?? '';
}

export function isAssetRequest(event: unknown): boolean {
  return ASSET_PATHS.has(requestPathOf(event));
}

export function isRequestLocked(): boolean {
  return requestLock;
}

export function setRequestLock(event: unknown): void {
  if (!isAssetRequest(event) || requestLock) {
    // Already held: this hook runs when htmx can no longer stop the request,
    // so it goes out all the same.
    return;
  }
  greyNavigationButtons();
  requestLock = true;
}

/** What tells one request from another in its events: htmx's request object. */
function requestOf(event: unknown): object | null {
  const detail = (event as { detail?: { xhr?: object } } | null | undefined)?.detail;
  return detail?.xhr ?? detail ?? null;
}

/**
 * Holds the slide timer while an asset request is in flight and restarts it
 * when the request ends, whatever its outcome: a failed or empty answer waits
 * one slide time before the next try.
 */
export function installRequestTimer(on: (name: string, fn: (e: Event) => void) => void): void {
  on('htmx:beforeSend', (event) => {
    const request = requestOf(event);
    if (!isAssetRequest(event) || !request) {
      return;
    }
    controller.requestStarted(request);
    // htmx skips its after-request event when handling the answer throws; the
    // request's own end still comes.
    if (request instanceof XMLHttpRequest) {
      request.addEventListener('loadend', () => controller.requestEnded(request));
    }
  });
  on('htmx:afterRequest', (event) => {
    const request = requestOf(event);
    if (isAssetRequest(event) && request) {
      controller.requestEnded(request);
    }
  });
}

export function releaseRequestLock(): void {
  ungreyNavigationButtons();
  requestLock = false;
}

/** Before-request guard of the previous-asset area. */
export function checkHistoryExists(event: Event): void {
  const entries = document.querySelectorAll<HTMLInputElement>('.tavlo-history--entry');
  const first = entries[0];
  // A marker on the oldest entry means there is nothing earlier to show.
  if (requestLock || entries.length < 2 || !first || first.value.startsWith('*')) {
    event.preventDefault();
    return;
  }
  setRequestLock(event);
}
