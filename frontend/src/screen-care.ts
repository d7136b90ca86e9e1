// Screen care: the wake lock that keeps the display on, the burn-in cycle
// that dims the overlays that never move, the live-photo loop, and the
// position of the weather box's rotation.
import { clientSettings } from './settings';

type WakeLockSentinel = EventTarget & { released: boolean };
type WakeLockApi = { request(type?: string): Promise<WakeLockSentinel> };

let wakeLock: WakeLockSentinel | null = null;

async function acquireWakeLock(): Promise<void> {
  const api = (navigator as Navigator & { wakeLock?: WakeLockApi }).wakeLock;
  if (!api) {
    return;
  }
  const keep = (lock: WakeLockSentinel): void => {
    wakeLock = lock;
    lock.addEventListener('release', () => {
      if (wakeLock === lock) {
        wakeLock = null;
      }
    });
  };
  try {
    keep(await api.request('screen'));
  } catch (err) {
    if (err instanceof TypeError) {
      try {
        keep(await api.request());
      } catch (retryErr) {
        console.error('Failed to acquire Wake Lock:', retryErr);
      }
    } else {
      console.error('Error acquiring Wake Lock:', err);
    }
  }
}

export function startWakeLockKeeper(): void {
  void acquireWakeLock();
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') {
      void acquireWakeLock();
    }
  });
}

let burnInTimer: number | null = null;

export function startBurnInCycle(intervalSeconds: number, durationSeconds: number): void {
  if (burnInTimer !== null) {
    clearTimeout(burnInTimer);
  }
  burnInTimer = window.setTimeout(() => {
    document.body.classList.add('burn-in-dim');
    console.debug('Burn-in cycle started');
    burnInTimer = window.setTimeout(() => {
      document.body.classList.remove('burn-in-dim');
      console.debug('Burn-in cycle ended');
      startBurnInCycle(intervalSeconds, durationSeconds);
    }, durationSeconds * 1000);
  }, intervalSeconds * 1000);
}

/** Plays the two copies of a live-photo clip in turn, with the still image between them. */
export function startLivePhotoLoop(delayMs: number): void {
  // Media `ended` does not bubble: listen in the capture phase.
  document.addEventListener(
    'ended',
    (event) => {
      const ended = event.target;
      if (!(ended instanceof HTMLVideoElement) || !ended.hasAttribute('data-live-photo')) {
        return;
      }
      const role = ended.dataset.livePhotoRole ?? '';
      const group = ended.dataset.group ?? '';
      if (role === '' || group === '') {
        return;
      }
      const otherRole = role === 'top' ? 'bottom' : role === 'bottom' ? 'top' : '';
      const partner = Array.from(document.querySelectorAll<HTMLVideoElement>('video[data-live-photo]')).find(
        (v) => v.dataset.group === group && v.dataset.livePhotoRole === otherRole,
      );
      if (!partner) {
        return;
      }
      partner.currentTime = 0;
      ended.classList.add('live-photo-fade');
      partner.classList.add('live-photo-fade');
      window.setTimeout(() => {
        if (!partner.isConnected) {
          return;
        }
        partner.classList.remove('live-photo-fade');
        partner.play()?.catch(() => {});
      }, delayMs);
    },
    true,
  );
}

export function weatherRotationPosition(): number {
  const value = document.querySelector('.weather')?.getAttribute('data-weather-position') ?? '';
  const position = parseInt(value, 10);
  return Number.isNaN(position) ? 0 : position;
}

export function startScreenCare(): void {
  if (clientSettings.livePhotos) {
    startLivePhotoLoop(clientSettings.livePhotoLoopDelay ?? 0);
  }
  const interval = clientSettings.burnInInterval ?? 0;
  const duration = clientSettings.burnInDuration ?? 0;
  if (interval > 0 && duration > 0) {
    startBurnInCycle(interval, duration);
  }
  if (clientSettings.disableScreensaver) {
    startWakeLockKeeper();
  }
}
