// What a page shows where it could not load what it shows from the machine, with a
// way to try again. Written with h(), as the widgets are.
import { h } from 'preact';
import { useEffect, useState } from 'preact/hooks';

// Loads what a page shows from the machine, once and again on retry(): `request` makes
// the call, `accept` takes the answer. state is 'loading', 'loaded' or 'failed'; a
// failure goes to the console under `path`. setLoaded lets a later answer (a reset)
// count as a load.
export function useMachineLoad(path, request, accept) {
  const [state, setState] = useState('loading');
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    request().then(
      (answer) => {
        accept(answer);
        setState('loaded');
      },
      (error) => {
        console.error(path, error);
        setState('failed');
      },
    );
  }, [attempt]);
  const retry = () => {
    setState('loading');
    setAttempt((n) => n + 1);
  };
  return { state, retry, setLoaded: () => setState('loaded') };
}

export function LoadFailed({ onRetry }) {
  return h(
    'p',
    { class: 'load-failed', role: 'alert' },
    TEXTS.load.failed,
    ' ',
    h('button', { type: 'button', onClick: onRetry }, TEXTS.load.retry),
  );
}
