// The viewer's controls: the key and click handlers, the two panels that only
// show while the slideshow is paused with the menu, and the greying of the
// next and previous buttons while an asset request holds the lock.
import { elements } from './dom';
import { toggleFullscreen, watchFullscreenChanges } from './fullscreen';
import { toggleMute } from './mute';
import { controller, pausePolling, resumePolling, togglePolling } from './polling';
import { clientSettings } from './settings';

const overlays = {
  navigationDisabled: false,
  nextButton: null as HTMLElement | null,
  prevButton: null as HTMLElement | null,
  showMoreInfo: false,
  moreInfoAction: () => {},
  linksAction: () => {},
  // No link focused yet; kept across closing and reopening the panel.
  focusIndex: -1,
};

const body = (): HTMLElement => document.body;
const isPollingPaused = (): boolean => body().classList.contains('polling-paused');

export function initMenuOverlays(
  navigationDisabled: boolean,
  nextButton: HTMLElement | null,
  prevButton: HTMLElement | null,
  showMoreInfo: boolean,
  moreInfoAction: () => void,
  linksAction: () => void,
): void {
  overlays.navigationDisabled = navigationDisabled;
  if (navigationDisabled) {
    return;
  }
  if (!nextButton || !prevButton) {
    throw new Error('Both navigation buttons must be provided');
  }
  Object.assign(overlays, { nextButton, prevButton, showMoreInfo, moreInfoAction, linksAction });
}

export function greyNavigationButtons(): void {
  if (overlays.navigationDisabled) {
    return;
  }
  if (!overlays.nextButton || !overlays.prevButton) {
    console.debug('Navigation buttons not initialized.');
    return;
  }
  overlays.nextButton.classList.add('disabled');
  overlays.prevButton.classList.add('disabled');
}

export function ungreyNavigationButtons(): void {
  if (overlays.navigationDisabled) {
    return;
  }
  if (!overlays.nextButton || !overlays.prevButton) {
    console.error('Navigation buttons not initialized');
    return;
  }
  overlays.nextButton.classList.remove('disabled');
  overlays.prevButton.classList.remove('disabled');
}

export function openMoreInfo(): void {
  if (!isPollingPaused()) {
    return;
  }
  closeLinks();
  body().classList.add('more-info');
}

export function closeMoreInfo(): void {
  body().classList.remove('more-info');
}

export function toggleMoreInfo(): void {
  if (body().classList.contains('more-info')) {
    closeMoreInfo();
  } else {
    openMoreInfo();
  }
}

export function openLinks(): void {
  if (!isPollingPaused()) {
    return;
  }
  document.addEventListener('keydown', panelKeyHandler);
  closeMoreInfo();
  body().classList.add('redirects-open');
}

export function closeLinks(): void {
  body().classList.remove('redirects-open');
  document.removeEventListener('keydown', panelKeyHandler);
}

export function toggleLinks(): void {
  if (body().classList.contains('redirects-open')) {
    closeLinks();
  } else {
    openLinks();
  }
}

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

function redirectLinks(): HTMLAnchorElement[] {
  const container = elements.redirectsContainer ?? document.getElementById('redirects-container');
  return container ? Array.from(container.querySelectorAll('a')) : [];
}

function moveLinkFocus(step: 1 | -1): void {
  const links = redirectLinks();
  if (links.length === 0) {
    return;
  }
  if (overlays.focusIndex < 0) {
    overlays.focusIndex = step === 1 ? 0 : links.length - 1;
  } else {
    overlays.focusIndex = (overlays.focusIndex + step + links.length) % links.length;
  }
  links[overlays.focusIndex]?.focus();
}

function panelKeyHandler(e: KeyboardEvent): void {
  switch (e.code) {
    case 'ArrowDown':
      e.preventDefault();
      moveLinkFocus(1);
      break;
    case 'ArrowUp':
      e.preventDefault();
      moveLinkFocus(-1);
      break;
    case 'KeyI':
      if (overlays.showMoreInfo) {
        e.preventDefault();
        overlays.moreInfoAction();
      }
      break;
    case 'KeyR':
      if (!e.ctrlKey && !e.metaKey) {
        e.preventDefault();
        overlays.linksAction();
      }
      break;
    default:
  }
}

const noModifier = (e: KeyboardEvent): boolean => !e.ctrlKey && !e.metaKey;

/** Runs the action an arrow key is configured for; true when one ran. */
function arrowAction(action: string | undefined): boolean {
  switch (action) {
    case 'mute':
      return runMuteKey();
    case 'redirects':
      if (clientSettings.showRedirects) {
        overlays.linksAction();
        return true;
      }
      return false;
    case 'pause':
      togglePollingByKey();
      return true;
    case 'more-info':
      if (overlays.showMoreInfo) {
        overlays.moreInfoAction();
        return true;
      }
      return false;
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
  const panelOpen = body().classList.contains('more-info') || body().classList.contains('redirects-open');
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
      if (overlays.showMoreInfo && noModifier(e)) {
        overlays.moreInfoAction();
        handled = true;
      }
      break;
    case 'KeyR':
      if (clientSettings.showRedirects && noModifier(e)) {
        overlays.linksAction();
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
      handled = !panelOpen && arrowAction(clientSettings.upArrowAction);
      break;
    case 'ArrowDown':
      handled = !panelOpen && arrowAction(clientSettings.downArrowAction);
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
