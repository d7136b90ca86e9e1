// The connection watchdog: every htmx request of the page counts. Failures
// mark the offline icon; when they pile up the health route is asked, and a
// server that does not answer puts the page into reconnect mode, which covers
// the screen with the offline overlay and reloads the page once the server
// answers again.
import { stopPolling } from './polling';
import { releaseRequestLock, requestPathOf } from './request-lock';

const FAILURES_BEFORE_CHECK = 3;
const TIMEOUTS_BEFORE_CHECK = 2;
const PROBE_TIMEOUT_MS = 3000;
const PROBE_INTERVAL_MS = 3000;

let failureCount = 0;
const timeoutCounts = new Map<string, number>();
let healthCheckInFlight = false;
let reconnecting = false;

const offlineIcon = (): HTMLElement | null => document.getElementById('offline');

/** GET /health, aborted after a while; true only for an OK answer. */
async function healthy(): Promise<boolean> {
  const abort = new AbortController();
  const timer = window.setTimeout(() => abort.abort(), PROBE_TIMEOUT_MS);
  try {
    const res = await fetch('/health', { method: 'GET', cache: 'no-store', signal: abort.signal });
    return res.ok;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

async function healthCheck(): Promise<void> {
  if (healthCheckInFlight) {
    return;
  }
  healthCheckInFlight = true;
  try {
    if (!(await healthy())) {
      enterReconnectMode();
    }
  } finally {
    healthCheckInFlight = false;
  }
}

async function reconnectProbe(): Promise<void> {
  try {
    if (await healthy()) {
      location.reload();
    }
  } finally {
    healthCheckInFlight = false;
  }
}

function enterReconnectMode(): void {
  if (reconnecting) {
    return;
  }
  reconnecting = true;
  stopPolling();
  try {
    window.reconnectAnimation?.();
  } catch (err) {
    console.error('Reconnect animation failed:', err);
  }
  const overlay = document.getElementById('tavlo-offline-overlay');
  if (overlay) {
    overlay.style.display = 'flex';
    // Lay it out while still transparent so that the fade-in starts from there.
    void overlay.offsetHeight;
    overlay.classList.add('visible');
  }
  window.setInterval(() => void reconnectProbe(), PROBE_INTERVAL_MS);
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden) {
      void reconnectProbe();
    }
  });
  window.addEventListener('pageshow', () => void reconnectProbe());
  void reconnectProbe();
}

function onSendError(): void {
  releaseRequestLock();
  const icon = offlineIcon();
  if (!icon) {
    console.error('offline svg missing');
    return;
  }
  icon.classList.add('offline');
}

function onAfterRequest(event: Event): void {
  const icon = offlineIcon();
  if (!icon) {
    console.error('offline svg missing');
    return;
  }
  const successful = Boolean((event as CustomEvent<{ successful?: boolean }>).detail?.successful);
  if (successful) {
    icon.classList.remove('offline');
    timeoutCounts.set(requestPathOf(event), 0);
    failureCount = 0;
    return;
  }
  icon.classList.add('offline');
  failureCount += 1;
  if (failureCount > FAILURES_BEFORE_CHECK) {
    failureCount = 0;
    void healthCheck();
  }
}

function onTimeout(event: Event): void {
  const path = requestPathOf(event);
  const previous = timeoutCounts.get(path);
  const count = typeof previous === 'number' && Number.isFinite(previous) ? previous + 1 : 1;
  timeoutCounts.set(path, count);
  // The count is not reset here: every further time-out on this path checks
  // again until a success on it.
  if (count > TIMEOUTS_BEFORE_CHECK) {
    failureCount = 0;
    void healthCheck();
  }
}

export function installConnectionWatchdog(on: (name: string, fn: (e: Event) => void) => void): void {
  on('htmx:sendError', onSendError);
  on('htmx:afterRequest', onAfterRequest);
  on('htmx:timeout', onTimeout);
}
