// The mute state of videos: muted at every page load; the viewer's last
// choice is kept in local storage and applied to new videos once the viewer
// has interacted with the page (browsers refuse unmuted autoplay before that).
import { elements } from './dom';
import { muteVideo, unmuteVideo } from './polling';
import { safeStorage, storageAvailable } from './storage';

export const MUTE_KEY = 'tavloVideoIsMuted';

let muted = true;

export function isMuted(): boolean {
  return muted;
}

export function mute(): void {
  muteVideo();
  elements.muteButton?.classList.add('is-muted');
  muted = true;
  safeStorage.set(MUTE_KEY, true);
}

export function unmute(): void {
  unmuteVideo();
  elements.muteButton?.classList.remove('is-muted');
  muted = false;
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
