// The page object `tavlo`: the functions that the server's markup calls.
import { clientData } from './client-data';
import { elements } from './dom';
import { cleanupFrames } from './frames';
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

export const tavlo = {
  setRequestLock,
  releaseRequestLock,
  checkHistoryExists,
  cleanupFrames,
  triggerNewAsset,
  startPolling,
  stopPolling,
  videoHandler,
  clientData,
  tavloClass,
  sleepMode,
  weatherRotationPosition,
};
