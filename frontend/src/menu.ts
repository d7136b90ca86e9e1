// The menu overlays: the two panels that only show while the slideshow is
// paused with the menu, the redirects panel's own keys, and the greying of the
// next and previous buttons while an asset request holds the lock. Nothing
// here knows the slide timer: the panel actions that pause or resume it are
// handed in by the start-up.
import { elements } from './dom';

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

export function isPanelOpen(): boolean {
  return body().classList.contains('more-info') || body().classList.contains('redirects-open');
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

/** The more-info action, when the page shows the more-info panel; false when it does not. */
export function runMoreInfoAction(): boolean {
  if (!overlays.showMoreInfo) {
    return false;
  }
  overlays.moreInfoAction();
  return true;
}

export function runLinksAction(): void {
  overlays.linksAction();
}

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
      if (runMoreInfoAction()) {
        e.preventDefault();
      }
      break;
    case 'KeyR':
      if (!e.ctrlKey && !e.metaKey) {
        e.preventDefault();
        runLinksAction();
      }
      break;
    default:
  }
}
