// What a page shows where it could not load what it shows from the machine, with a
// way to try again. Written with h(), as the widgets are.
import { h } from 'preact';

export function LoadFailed({ onRetry }) {
  return h(
    'p',
    { class: 'load-failed', role: 'alert' },
    TEXTS.load.failed,
    ' ',
    h('button', { type: 'button', onClick: onRetry }, TEXTS.load.retry),
  );
}
