// The request lock around asset requests. Taking it holds the slide timer
// still and greys the next and previous buttons; previous-asset requests are
// refused while it is held. It does not hold back the main element's own
// requests (htmx already sends at most one per element), and only a swap or a
// send error frees it: after a reply that swaps nothing it stays held, and
// the next slide request of the main element is what brings the swap that
// frees it.
import { greyNavigationButtons, ungreyNavigationButtons } from './menu';
import { pausePolling } from './polling';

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
  pausePolling(false);
  greyNavigationButtons();
  requestLock = true;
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
