// Entry of the slideshow page's script bundle. `boot` comes first so that the
// start-up below runs before htmx processes the page and sends the first
// slide request.
import { onReady } from './boot';
import htmx from './htmx-global';
import 'htmx-ext-sse';
import { ClientClock } from './clock';
import { elements } from './dom';
import { newestFrame, watchFrameLoads } from './frames';
import { removeButtonWithoutFullscreen } from './fullscreen';
import { installKeyAndClickHandlers, linksAction, moreInfoAction } from './keys';
import { initMenuOverlays } from './menu';
import { publishVideoApi } from './mute';
import { controller } from './polling';
import { installRequestTimer } from './request-lock';
import { startScreenCare } from './screen-care';
import { registerServiceWorker } from './service-worker';
import { clientSettings } from './settings';
import { tavlo } from './tavlo';
import { installConnectionWatchdog } from './watchdog';

window.tavlo = tavlo;

const slideInterval = htmx.parseInterval(`${clientSettings.duration}s`);

function startClock(): void {
  const s = clientSettings;
  if (s.clockSource !== 'client' || !(s.showDate || s.showTime)) {
    return;
  }
  const clock = new ClientClock({
    showDate: Boolean(s.showDate),
    dateFormat: s.dateFormat ?? '',
    showTime: Boolean(s.showTime),
    timeFormat: s.timeFormat ?? '',
    showSeconds: Boolean(s.showSeconds),
    showAmPm: Boolean(s.showAmPm),
    langCode: s.langCode ?? '',
  });
  clock.start();
  window.addEventListener('pagehide', () => clock.stop());
}

function startUp(): void {
  if (clientSettings.debugVerbose) {
    htmx.logger = (elt: unknown, event: string, detail: unknown) => console.log(event, elt, detail);
  }
  publishVideoApi();
  const httpTimeout = clientSettings.httpTimeout ?? 0;
  htmx.config.timeout = httpTimeout > 0 ? httpTimeout * 1000 * 3 : 0;
  startClock();
  registerServiceWorker();
  removeButtonWithoutFullscreen();

  if (slideInterval !== undefined && slideInterval > 0) {
    controller.init(slideInterval, elements.main, elements.menu);
  } else {
    console.error('Could not start polling');
  }

  initMenuOverlays(
    Boolean(clientSettings.disableNavigation),
    elements.nextButton,
    elements.prevButton,
    Boolean(clientSettings.showMoreInfo),
    moreInfoAction,
    linksAction,
  );

  // Plain listeners: htmx.on defers to htmx's own ready event, which has
  // already been dispatched by the time this runs.
  const on = (name: string, fn: (e: Event) => void): void => {
    document.addEventListener(name, fn);
  };
  installConnectionWatchdog(on);
  installRequestTimer(on);
  watchFrameLoads();
  on('htmx:afterSwap', () => controller.frameReplaced(newestFrame()));

  if (clientSettings.disableNavigation) {
    console.log('Navigation disabled');
  } else {
    installKeyAndClickHandlers();
  }
  startScreenCare();
}

onReady(startUp);
