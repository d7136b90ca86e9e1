// The viewer's keys and clicks: pausing and resuming the slide timer, the
// panel actions that tie the two panels to the paused state, mute and
// fullscreen. The left and right arrows are not here: they are htmx triggers
// of the page's markup.
import { elements } from './dom';
import { toggleFullscreen, watchFullscreenChanges } from './fullscreen';
import { isPanelOpen, runLinksAction, runMoreInfoAction, toggleLinks, toggleMoreInfo } from './menu';
import { toggleMute } from './mute';
import { controller, pausePolling, resumePolling, togglePolling } from './polling';
import { clientSettings } from './settings';

const body = (): HTMLElement => document.body;
const isPollingPaused = (): boolean => body().classList.contains('polling-paused');

/** Panel keys: resume and close when open while paused, else pause and open. */
function pauseThenToggle(panelClass: string, toggle: () => void): void {
  const paused = controller.isPaused && isPollingPaused();
  if (paused && body().classList.contains(panelClass)) {
    resumePolling(true);
    toggle();
  } else if (!paused) {
    pausePolling(true);
    toggle();
  } else {
    toggle();
  }
}

export const moreInfoAction = (): void => pauseThenToggle('more-info', toggleMoreInfo);
export const linksAction = (): void => pauseThenToggle('redirects-open', toggleLinks);

const noModifier = (e: KeyboardEvent): boolean => !e.ctrlKey && !e.metaKey;

/** Runs the action an arrow key is configured for; true when one ran. */
function arrowAction(action: string | undefined): boolean {
  switch (action) {
    case 'mute':
      return runMuteKey();
    case 'redirects':
      if (clientSettings.showRedirects) {
        runLinksAction();
        return true;
      }
      return false;
    case 'pause':
      togglePollingByKey();
      return true;
    case 'more-info':
      return runMoreInfoAction();
    case 'fullscreen':
      toggleFullscreen();
      return true;
    default:
      return false;
  }
}

function runMuteKey(): boolean {
  if (!elements.muteButton) {
    return false;
  }
  toggleMute();
  return true;
}

function togglePollingByKey(): void {
  if (controller.isPaused) {
    resumePolling(true);
  } else {
    pausePolling(true);
  }
}

function pageKeyHandler(e: KeyboardEvent): void {
  // A focused link or field keeps its keys.
  if (e.target !== document.body) {
    return;
  }
  let handled = false;
  switch (e.code) {
    case 'KeyP':
      if (e.shiftKey) {
        resumePolling(true);
      } else {
        pausePolling(true);
      }
      handled = true;
      break;
    case 'Space':
      togglePollingByKey();
      handled = true;
      break;
    case 'KeyI':
      handled = noModifier(e) && runMoreInfoAction();
      break;
    case 'KeyR':
      if (clientSettings.showRedirects && noModifier(e)) {
        runLinksAction();
        handled = true;
      }
      break;
    case 'KeyM':
      handled = runMuteKey();
      break;
    case 'KeyF':
      if (noModifier(e)) {
        toggleFullscreen();
        handled = true;
      }
      break;
    case 'ArrowUp':
      handled = !isPanelOpen() && arrowAction(clientSettings.upArrowAction);
      break;
    case 'ArrowDown':
      handled = !isPanelOpen() && arrowAction(clientSettings.downArrowAction);
      break;
    default:
  }
  if (handled) {
    e.preventDefault();
  }
}

function onClick(el: HTMLElement | null, fn: () => void): void {
  el?.addEventListener('click', () => fn());
}

export function installKeyAndClickHandlers(): void {
  document.addEventListener('keydown', pageKeyHandler);
  // The menu area and the play button resume without closing the more-info
  // panel; the style sheet hides it anyway once the pause ends.
  onClick(elements.menuArea, () => togglePolling(false));
  onClick(elements.playPauseButton, () => togglePolling(false));
  onClick(elements.fullscreenButton, toggleFullscreen);
  onClick(elements.muteButton, () => void toggleMute());
  onClick(elements.moreInfoButton, toggleMoreInfo);
  onClick(elements.linksButton, toggleLinks);
  watchFullscreenChanges();
}
