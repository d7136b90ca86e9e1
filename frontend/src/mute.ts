// The mute state of videos: muted at every page load; the viewer's last
// choice is kept in local storage and applied to new videos once the viewer
// has interacted with the page (browsers refuse unmuted autoplay before that).
// The slide timer, which holds the video on screen, follows the state through
// watchMute; this module knows nothing of the timer.
import { elements } from './dom';
import { safeStorage, storageAvailable } from './storage';

export const MUTE_KEY = 'tavloVideoIsMuted';

let muted = true;
const watchers: Array<(muted: boolean) => void> = [];

/** Calls fn with the new state on every mute and unmute. */
export function watchMute(fn: (muted: boolean) => void): void {
  watchers.push(fn);
}

function setMuteState(value: boolean): void {
  muted = value;
  for (const fn of watchers) {
    fn(value);
  }
}

export function isMuted(): boolean {
  return muted;
}

export function mute(): void {
  setMuteState(true);
  elements.muteButton?.classList.add('is-muted');
  safeStorage.set(MUTE_KEY, true);
}

export function unmute(): void {
  setMuteState(false);
  elements.muteButton?.classList.remove('is-muted');
  safeStorage.set(MUTE_KEY, false);
}

export function toggleMute(): boolean {
  if (muted) {
    unmute();
  } else {
    mute();
  }
  return muted;
}

/** Whether the browser reports a user interaction with the page; null when it cannot tell. */
export function userActivated(): boolean | null {
  const activation = (navigator as Navigator & { userActivation?: { hasBeenActive: boolean } }).userActivation;
  return activation ? activation.hasBeenActive : null;
}

/** Gives a new video the mute state it should start with. */
export function applyMuteChoice(video: HTMLVideoElement): void {
  if (userActivated() === true && storageAvailable()) {
    if (safeStorage.get(MUTE_KEY) === false) {
      unmute();
    }
    return;
  }
  video.muted = muted;
}

/** Publishes immichTavlo.video for user scripts and wall-display apps. */
export function publishVideoApi(): void {
  const existing = (window.immichTavlo ?? {}) as Window['immichTavlo'];
  const video = { ...(existing.video ?? {}) };
  Object.assign(video, {
    getStatus: () => {
      const current = document.querySelector('video');
      return {
        muted,
        currentVideoMuted: current ? current.muted : null,
        hasCurrentVideo: current !== null,
        userActivated: userActivated(),
      };
    },
    getMuted: () => muted,
    setMuted: (value: unknown) => {
      if (value === true) {
        mute();
      } else {
        unmute();
      }
      return muted;
    },
    toggleMuted: () => toggleMute(),
  });
  window.immichTavlo = { ...existing, video };
}
