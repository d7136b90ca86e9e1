// The Fully browser (an Android wall-display browser with a script interface
// at window.fully): display size and device details for the client data, and
// screen dimming during sleep.
import { triggerNewAsset } from './polling';

const SCREENSAVER_DELAY_MS = 4000;
const DEFAULT_MAX_BRIGHTNESS = '225';
const BLACK_WALLPAPER = 'fully://color#000000';

export class FullyController {
  private static instance: FullyController | null = null;

  static getInstance(): FullyController {
    if (!FullyController.instance) {
      FullyController.instance = new FullyController();
    }
    return FullyController.instance;
  }

  readonly fully: FullyApi | undefined = window.fully;
  inSleepMode = false;
  private savedBrightness = DEFAULT_MAX_BRIGHTNESS;
  private savedWallpaper = '';
  private savedDaydream = false;

  isFully(): boolean {
    return this.fully !== undefined && this.fully !== null;
  }

  getDisplayDimensions(): { width: number; height: number } {
    if (this.fully) {
      return { width: this.fully.getDisplayWidth(), height: this.fully.getDisplayHeight() };
    }
    return { width: window.innerWidth, height: window.innerHeight };
  }

  getDeviceDetails(): Record<string, string | number> {
    if (!this.fully) {
      return {};
    }
    return {
      fully_version: this.fully.getFullyVersion(),
      fully_webview_version: this.fully.getWebviewVersion(),
      fully_android_version: this.fully.getAndroidVersion(),
      fully_screen_orientation: this.fully.getScreenOrientation(),
      fully_screen_brightness: this.fully.getScreenBrightness(),
    };
  }

  /** Follows the page's sleep state; acts only when it changes. */
  setScreensaverState(sleeping: boolean): void {
    const fully = this.fully;
    if (!fully) {
      return;
    }
    try {
      if (sleeping && !this.inSleepMode) {
        fully.showToast('Entering sleep mode');
        this.inSleepMode = true;
        // A wake-up within the delay does not cancel this; leaving sleep then
        // restores what was saved here.
        window.setTimeout(() => {
          try {
            this.saveAndReplaceSettings(fully);
            fully.startScreensaver();
          } catch (err) {
            console.error('Error turning screen off:', err);
          }
        }, SCREENSAVER_DELAY_MS);
      } else if (!sleeping && this.inSleepMode) {
        this.restoreSettings(fully);
        fully.stopScreensaver();
        fully.showToast('Exited sleep mode');
        this.inSleepMode = false;
        triggerNewAsset();
      }
    } catch (err) {
      console.error('Error in Fully screen operations (screensaver, brightness, wallpaper):', err);
    }
  }

  private saveAndReplaceSettings(fully: FullyApi): void {
    const brightness = fully.getStringSetting('screensaverBrightness');
    const level = Number(brightness);
    this.savedBrightness = !Number.isNaN(level) && level < 1 ? DEFAULT_MAX_BRIGHTNESS : brightness;
    // A page reloaded during sleep finds the black wallpaper that the page
    // before it set and whose saved values went with it: restore none then.
    const wallpaper = fully.getStringSetting('screensaverWallpaperURL');
    this.savedWallpaper = wallpaper === BLACK_WALLPAPER ? '' : wallpaper;
    this.savedDaydream = String(fully.getBooleanSetting('screensaverDaydream')) === 'true';
    fully.setStringSetting('screensaverBrightness', '0');
    fully.setStringSetting('screensaverWallpaperURL', BLACK_WALLPAPER);
    fully.setBooleanSetting('preventSleepWhileScreenOff', true);
  }

  private restoreSettings(fully: FullyApi): void {
    fully.setStringSetting('screensaverBrightness', this.savedBrightness);
    fully.setStringSetting('screensaverWallpaperURL', this.savedWallpaper);
    fully.setBooleanSetting('screensaverDaydream', this.savedDaydream);
  }
}
