// Local storage that never throws: private modes and full storage only log.
function storage(): Storage | null {
  try {
    return window.localStorage ?? null;
  } catch {
    return null;
  }
}

export function storageAvailable(): boolean {
  return storage() !== null;
}

export const safeStorage = {
  get(key: string): unknown {
    try {
      const text = storage()?.getItem(key);
      if (text === null || text === undefined || text === '') {
        return null;
      }
      return JSON.parse(text);
    } catch (err) {
      console.error(`Error reading from localStorage [${key}]:`, err);
      return null;
    }
  },
  set(key: string, value: unknown): boolean {
    try {
      const s = storage();
      if (!s) {
        throw new Error('localStorage is not available');
      }
      s.setItem(key, JSON.stringify(value));
      return true;
    } catch (err) {
      console.error(`Error writing to localStorage [${key}]:`, err);
      return false;
    }
  },
  remove(key: string): void {
    try {
      storage()?.removeItem(key);
    } catch (err) {
      console.error(`Error removing from localStorage [${key}]:`, err);
    }
  },
  clear(): void {
    try {
      storage()?.clear();
    } catch (err) {
      console.error('Error clearing localStorage:', err);
    }
  },
};
