// What the settings page shows under its form while it stays open: the link's state in
// the add-on's own sentences (the summary of each state message of the push channel, in
// the page's language). No browser and no texts here: main.js hands in the channel, the
// showing and the line for an add-on that does not answer.

// The lines for one state message: its summary, or [silent] for one without (another
// server, or the channel closed).
export function linesOf(message, silent) {
  const summary = message !== null && typeof message === 'object' ? message.summary : undefined;
  return Array.isArray(summary) && summary.every((line) => typeof line === 'string') ? summary : [silent];
}

// listen(fn) is the channel's (live.js); show(lines) puts the lines on the page; silent
// is the line for an add-on that does not answer. The page comes with the lines of the
// moment; each state message replaces them, the channel's closing says the add-on is
// silent, and the machine's own messages leave them be.
export function follow({ listen, show, silent }) {
  return listen((message) => {
    if (message.type === 'event') return;
    try {
      show(linesOf(message.type === 'state' ? message : null, silent));
    } catch (e) {
      // the block gone from the page: nothing to show the lines in
    }
  });
}
