// The client settings: the JSON object of the page's `#tavlo-data` element,
// read once when the script is evaluated and never written back.
export interface ClientSettings {
  debug?: boolean;
  debugVerbose?: boolean;
  langCode?: string;
  version?: string;
  duration?: number;
  httpTimeout?: number;
  transition?: string;
  disableNavigation?: boolean;
  disableScreensaver?: boolean;
  showMoreInfo?: boolean;
  showRedirects?: boolean;
  upArrowAction?: string;
  downArrowAction?: string;
  clockSource?: string;
  showDate?: boolean;
  showTime?: boolean;
  dateFormat?: string;
  timeFormat?: string;
  showSeconds?: boolean;
  showAmPm?: boolean;
  livePhotos?: boolean;
  livePhotoLoopDelay?: number;
  burnInInterval?: number;
  burnInDuration?: number;
}

export function readClientSettings(doc: Document = document): ClientSettings {
  const text = doc.getElementById('tavlo-data')?.textContent?.trim() ?? '';
  if (text === '') {
    return {};
  }
  try {
    const parsed: unknown = JSON.parse(text);
    if (parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)) {
      return parsed as ClientSettings;
    }
    console.error('Client settings are not an object');
  } catch (err) {
    console.error('Failed to read client settings:', err);
  }
  return {};
}

export const clientSettings: ClientSettings = readClientSettings();
