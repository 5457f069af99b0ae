// The date range of the list views lives in the tab's session storage, so it survives a
// reload and a change of view. Values are the browser's own text form of a date, which
// keeps whole seconds: whatever goes in comes back without its milliseconds.
export const START_KEY = 'start-date';
export const STOP_KEY = 'stop-date';

const WEEK_MS = 7 * 24 * 3600 * 1000;

const read = (storage, key) => {
  const text = storage.getItem(key);
  if (text == null) return null;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
};

// Stores the date under its key and hands back what the storage now holds.
export function storeDate(storage, key, date) {
  storage.setItem(key, date.toString());
  return read(storage, key);
}

// A missing bound is filled in (a week back, and now); an unreadable one counts as
// missing rather than leaving the view without a range.
export function startRange(storage, now = new Date()) {
  const start = read(storage, START_KEY) || storeDate(storage, START_KEY, new Date(now.getTime() - WEEK_MS));
  const stop = read(storage, STOP_KEY) || storeDate(storage, STOP_KEY, now);
  return { start, stop };
}

// The tab's session storage, or a page-long stand-in where the browser refuses it.
export function sessionStore(win = globalThis) {
  try {
    const storage = win.sessionStorage;
    if (storage) return storage;
  } catch (e) {
    // storage disabled: fall through
  }
  const map = new Map();
  return {
    getItem: (key) => (map.has(key) ? map.get(key) : null),
    setItem: (key, value) => map.set(key, String(value)),
  };
}
