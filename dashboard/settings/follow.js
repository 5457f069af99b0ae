// What the settings page shows under its form while it stays open: the link's state in
// the add-on's own sentences (the summary of /status, in the page's language), read again
// and again. No browser and no texts here: main.js hands in the reading, the showing, the
// timer and the line for an add-on that does not answer.
import { POLL_MS } from '../shared/machine-away.js';

// The lines for one reading of /status: its summary, or [silent] for an answer without
// one (another server, a page of text).
export function linesOf(status, silent) {
  const summary = status !== null && typeof status === 'object' ? status.summary : undefined;
  return Array.isArray(summary) && summary.every((line) => typeof line === 'string') ? summary : [silent];
}

// read() is one reading (a promise), show(lines) puts the lines on the page, wait(fn, ms)
// is setTimeout, silent the line for no usable answer. The page comes with the lines of
// the moment, so the first reading waits one interval; each next one waits for the last
// to be shown, so readings never pile up.
export function follow({ read, show, wait, silent }) {
  const next = () => wait(poll, POLL_MS);
  const poll = () =>
    read()
      .then((status) => linesOf(status, silent), () => [silent])
      .then(show)
      .then(next, next);
  next();
}
