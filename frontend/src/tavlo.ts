// The page object `tavlo`: the functions that the server's markup calls.
import { clientData } from './client-data';
import { elements } from './dom';
import { cleanupFrames, inReplacedFrameLoad, retryStillOwned, takeDueRetry } from './frames';
import { startPolling, stopPolling, triggerNewAsset, videoHandler } from './polling';
import { checkHistoryExists, releaseRequestLock, setRequestLock } from './request-lock';
import { weatherRotationPosition } from './screen-care';
import { sleepMode } from './sleep';

/** Swaps the transition class of the slide container (history moves reverse the direction). */
export function tavloClass(add?: string | null, remove?: string | null): void {
  const container = elements.container ?? document.getElementById('tavlo-container');
  if (!container) {
    return;
  }
  if (remove) {
    container.classList.remove(remove);
  }
  if (add) {
    container.classList.add(add);
  }
}

/**
 * triggerNewAsset as the markup calls it. The error and message frames call it
 * from a timer they set when they load: such a call does nothing once a newer
 * slide has replaced its frame.
 */
function triggerFromPage(): void {
  const retry = takeDueRetry();
  if (retry && !retryStillOwned(retry)) {
    console.debug('Retry of a replaced frame dropped');
    return;
  }
  triggerNewAsset();
}

/** stopPolling as the markup calls it: a video slide's load hook, just before videoHandler. */
function stopFromPage(): void {
  // A slide replaced before it settled hands nothing over: the timer of the
  // slide on screen goes on.
  if (inReplacedFrameLoad()) {
    return;
  }
  stopPolling();
}

export const tavlo = {
  setRequestLock,
  releaseRequestLock,
  checkHistoryExists,
  cleanupFrames,
  triggerNewAsset: triggerFromPage,
  startPolling,
  stopPolling: stopFromPage,
  videoHandler,
  clientData,
  tavloClass,
  sleepMode,
  weatherRotationPosition,
};
