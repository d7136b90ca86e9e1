// Imported before htmx so that the client's start-up runs ahead of htmx's own
// processing of the page: the first slide request then already meets the
// request time-out, the button greying and the listeners of the client.
const pending: Array<() => void> = [];
let started = false;

function runPending(): void {
  started = true;
  for (const fn of pending.splice(0)) {
    fn();
  }
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', runPending);
} else {
  started = true;
}

/** Runs fn on DOMContentLoaded, or at once when the document is already parsed. */
export function onReady(fn: () => void): void {
  if (started) {
    fn();
  } else {
    pending.push(fn);
  }
}
