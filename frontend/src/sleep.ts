// Sleep: the sleep overlay reports every 15 seconds whether the sleep window
// is on. The page darkens while it is, asks for a fresh slide when it ends,
// and, with screen dimming configured, turns the screen of a hosting
// wall-display app down.
import { FullyController } from './fully';
import { triggerNewAsset } from './polling';

const IMMICH_FRAME_PORT = 53287;
const SCREENSAVER_DELAY_MS = 4000;
const CONTROL_TIMEOUT_MS = 5000;

/** The ImmichFrame app's control server on the same device. */
export class ImmichFrameController {
  private static instance: ImmichFrameController | null = null;

  static getInstance(): ImmichFrameController {
    if (!ImmichFrameController.instance) {
      ImmichFrameController.instance = new ImmichFrameController();
    }
    return ImmichFrameController.instance;
  }

  inSleepMode = false;
  private dimTimer: number | null = null;

  private async control(path: '/dim' | '/undim'): Promise<void> {
    const abort = new AbortController();
    const timer = window.setTimeout(() => abort.abort(), CONTROL_TIMEOUT_MS);
    try {
      await fetch(`http://localhost:${IMMICH_FRAME_PORT}${path}`, { method: 'GET', signal: abort.signal });
    } catch (err) {
      console.debug(path === '/dim' ? 'Error dimming ImmichFrame screen:' : 'Error undimming ImmichFrame screen:', err);
    } finally {
      clearTimeout(timer);
    }
  }

  async setScreensaverState(sleeping: boolean): Promise<void> {
    try {
      if (this.dimTimer !== null) {
        clearTimeout(this.dimTimer);
        this.dimTimer = null;
      }
      if (sleeping && !this.inSleepMode) {
        this.inSleepMode = true;
        this.dimTimer = window.setTimeout(() => {
          this.dimTimer = null;
          void this.control('/dim');
        }, SCREENSAVER_DELAY_MS);
      } else if (!sleeping && this.inSleepMode) {
        await this.control('/undim');
        this.inSleepMode = false;
        triggerNewAsset();
      }
    } catch (err) {
      console.error('Error in ImmichFrame screen operations:', err);
    }
  }
}

let wasSleeping = false;

export function sleepMode(sleeping: boolean, dimScreen: boolean, isImmichFrame: boolean): void {
  if (sleeping) {
    document.body.classList.add('sleep');
    wasSleeping = true;
  } else {
    document.body.classList.remove('sleep');
    if (wasSleeping) {
      triggerNewAsset();
    }
    wasSleeping = false;
  }
  if (dimScreen) {
    FullyController.getInstance().setScreensaverState(sleeping);
    if (isImmichFrame) {
      void ImmichFrameController.getInstance().setScreensaverState(sleeping);
    }
  }
}
