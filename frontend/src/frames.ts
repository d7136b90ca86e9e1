// Removal of surplus slide frames after each swap. The transitions that add
// frames keep the old one underneath while the new one animates in, so two
// frames stay; a third means the oldest can go.
import { elements } from './dom';
import { clientSettings } from './settings';

const SCRIPT_REMOVAL_DELAY_MS = 1000;

export function cleanupFrames(): void {
  const main = elements.main ?? document.getElementById('tavlo');
  if (main) {
    // The fragment's inline scripts have run by now; drop them a little later.
    const scripts = Array.from(main.querySelectorAll('script'));
    window.setTimeout(() => scripts.forEach((s) => s.remove()), SCRIPT_REMOVAL_DELAY_MS);
  }

  const frames = document.querySelectorAll('.frame');
  if (frames.length === 0) {
    console.debug('No frames found to clean up');
    return;
  }
  if (frames.length <= 2) {
    return;
  }
  // Push transitions insert the new frame first, so the oldest is the last.
  const pushes = (clientSettings.transition ?? '').startsWith('push');
  const oldest = pushes ? frames[frames.length - 1] : frames[0];
  try {
    oldest?.remove();
  } catch (err) {
    console.error('Failed to remove frame:', err);
  }
}
