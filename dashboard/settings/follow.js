// What the settings page shows under its form while it stays open: the link's state in
// the add-on's own sentences (the summary of /status), read again and again. No browser
// here: main.js hands in the reading, the showing and the timer.
import { POLL_MS } from '../shared/machine-away.js';

// The settings page is the add-on's own and English only, so its one text stays here.
export const SILENT = 'the add-on does not answer: is it still running?';

// The lines for one reading of /status: its summary, or SILENT for an answer without one
// (another server, a page of text).
export function linesOf(status) {
  const summary = status !== null && typeof status === 'object' ? status.summary : undefined;
  return Array.isArray(summary) && summary.every((line) => typeof line === 'string') ? summary : [SILENT];
}

// read() is one reading (a promise), show(lines) puts the lines on the page, wait(fn, ms)
// is setTimeout. The page comes with the lines of the moment, so the first reading waits
// one interval; each next one waits for the last to be shown, so readings never pile up.
export function follow({ read, show, wait }) {
  const next = () => wait(poll, POLL_MS);
  const poll = () => read().then(linesOf, () => [SILENT]).then(show).then(next, next);
  next();
}
