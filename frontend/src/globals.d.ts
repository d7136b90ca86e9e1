// Page-level names that the server's markup, outside apps and the bundle share.
import type htmxApi from 'htmx.org';

declare module 'htmx-ext-sse';

declare global {
  /** The Fully browser's script interface (present only inside that browser). */
  interface FullyApi {
    getDisplayWidth(): number;
    getDisplayHeight(): number;
    getFullyVersion(): string;
    getWebviewVersion(): string;
    getAndroidVersion(): string;
    getScreenOrientation(): number;
    getScreenBrightness(): number;
    getStringSetting(key: string): string;
    setStringSetting(key: string, value: string): void;
    getBooleanSetting(key: string): string | boolean;
    setBooleanSetting(key: string, value: boolean): void;
    startScreensaver(): void;
    stopScreensaver(): void;
    showToast(text: string): void;
  }

  interface Window {
    htmx: typeof htmxApi;
    tavlo: unknown;
    immichTavlo: Record<string, unknown> & { video?: Record<string, unknown> };
    fully?: FullyApi;
    reconnectAnimation?: () => void;
    /** The URL builder page's script (url-builder.js). */
    urlBuilder?: { initMultiselect(id: string, label: string, settings?: Record<string, unknown>): void };
  }
}

export {};
