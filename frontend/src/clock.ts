// The browser clock: fills the page's clock box with the display's own local
// date and time, in the server's configured language.
import { format } from 'date-fns/format';
import type { Locale } from 'date-fns/locale';
import {
  bg, ca, cs, da, de, el, enGB, enUS, es, et, fi, fr, frCA, hr, hu, id, it, ja, kk, ko, lt, lv, nb, nl, nlBE, nn,
  pl, pt, ptBR, ro, ru, sk, sl, sv, th, tr, uk, uz, zhCN, zhHK, zhTW,
} from 'date-fns/locale';

export const dateLocales: Record<string, Locale> = {
  enUS, enGB, da, nlBE, nl, fi, fr, frCA, de, hu, it, nn, nb, pl, pt, ptBR, ro, ru, es, ca, sv, tr, uk, bg, zhCN,
  zhTW, zhHK, ko, ja, el, id, cs, sl, lt, et, hr, lv, sk, th, uz, kk,
};

export const TIME_PATTERNS = {
  TWELVE_HOUR: 'h:mma',
  TWELVE_HOUR_SECONDS: 'h:mm:ssa',
  TWELVE_HOUR_NO_AMPM: 'h:mm',
  TWELVE_HOUR_SECONDS_NO_AMPM: 'h:mm:ss',
  TWENTY_FOUR_HOUR: 'HH:mm',
  TWENTY_FOUR_HOUR_SECONDS: 'HH:mm:ss',
} as const;

const FALLBACK_LOCALE = 'enGB';

export interface ClockSettings {
  showDate: boolean;
  dateFormat: string;
  showTime: boolean;
  timeFormat: string;
  showSeconds: boolean;
  showAmPm: boolean;
  langCode: string;
}

/** The table key of the locale for a configured language such as "en_GB". */
export function localeKeyFor(langCode: string): string {
  if (!langCode) {
    console.error('No language code provided, defaulting to enGB');
    return FALLBACK_LOCALE;
  }
  if (langCode in dateLocales) {
    console.log(`Using language ${langCode}`);
    return langCode;
  }
  const parts = langCode.split('_');
  if (parts.length >= 2) {
    const joined = `${parts[0]}${parts[1]}`;
    if (joined in dateLocales) {
      console.log(`Using base language ${joined}`);
      return joined;
    }
  }
  const base = parts[0] ?? '';
  if (base in dateLocales) {
    console.log(`Using base language ${base}`);
    return base;
  }
  console.error(`Language ${langCode} not found, defaulting to enGB`);
  return FALLBACK_LOCALE;
}

export function timePattern(s: Pick<ClockSettings, 'timeFormat' | 'showSeconds' | 'showAmPm'>): string {
  if (s.timeFormat === '12') {
    if (s.showAmPm) {
      return s.showSeconds ? TIME_PATTERNS.TWELVE_HOUR_SECONDS : TIME_PATTERNS.TWELVE_HOUR;
    }
    return s.showSeconds ? TIME_PATTERNS.TWELVE_HOUR_SECONDS_NO_AMPM : TIME_PATTERNS.TWELVE_HOUR_NO_AMPM;
  }
  return s.showSeconds ? TIME_PATTERNS.TWENTY_FOUR_HOUR_SECONDS : TIME_PATTERNS.TWENTY_FOUR_HOUR;
}

export class ClientClock {
  private locale: Locale = enGB;
  private dateElement: Element | null = null;
  private timeElement: Element | null = null;
  private timer: number | null = null;

  constructor(private readonly settings: ClockSettings) {
    this.initialiseLang();
    this.initialiseElements();
  }

  initialiseLang(): void {
    this.locale = dateLocales[localeKeyFor(this.settings.langCode)] ?? enGB;
  }

  initialiseElements(): void {
    if (!document.getElementById('clock')) {
      console.warn('Clock element not found - this is expected if UI is disabled');
      return;
    }
    this.dateElement = document.querySelector('.clock--date');
    this.timeElement = document.querySelector('.clock--time');
  }

  updateDate(now: Date): void {
    if (!this.settings.showDate || !this.dateElement) {
      return;
    }
    let text: string;
    try {
      text = format(now, this.settings.dateFormat, { locale: this.locale });
    } catch (err) {
      console.error('Error formatting date:', err);
      text = now.toLocaleDateString();
    }
    this.dateElement.textContent = text;
  }

  updateTime(now: Date): void {
    if (!this.settings.showTime || !this.timeElement) {
      return;
    }
    let text: string;
    try {
      text = format(now, timePattern(this.settings), { locale: this.locale });
      if (this.settings.timeFormat === '12') {
        text = text.toLowerCase();
      }
    } catch (err) {
      console.error('Error formatting time:', err);
      text = now.toLocaleTimeString();
    }
    this.timeElement.textContent = text;
  }

  render = (): void => {
    const now = new Date();
    this.updateDate(now);
    this.updateTime(now);
  };

  start(): void {
    this.stop();
    this.render();
    const everySecond = this.settings.showTime && this.settings.showSeconds;
    this.timer = window.setInterval(this.render, everySecond ? 1000 : 5000);
  }

  stop(): void {
    if (this.timer !== null) {
      clearInterval(this.timer);
      this.timer = null;
    }
  }
}
