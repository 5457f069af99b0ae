// What a page shows where it could not load what it shows from the machine, with a
// way to try again. Written with h(), as the widgets are.
import { h } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';

// Loads what a page shows from the machine, once and again on retry(): `request` makes
// the call, `accept` takes the answer. state is 'loading', 'loaded', 'failed' or 'away'
// (the machine can't be reached: the page's notice says so, and the load runs again by
// itself once the machine is back); a failure goes to the console under `path`.
// machine: the page's useMachine(). setLoaded lets a later answer (a reset) count as a load.
// under: the first load's call when the page sent it already (watched by machine.call),
// so that it could go out together with another; the loads on retry() are request()'s.
export function useMachineLoad(path, request, accept, machine, under) {
  const [state, setState] = useState('loading');
  const [attempt, setAttempt] = useState(0);
  const first = useRef(under);
  const retry = () => {
    setState('loading');
    setAttempt((n) => n + 1);
  };
  // at once after the drawing, not a frame later: an early answer is often in by then
  useLayoutEffect(() => {
    const call = first.current || machine.call(request());
    first.current = null;
    call.then(
      (answer) => {
        accept(answer);
        setState('loaded');
      },
      (error) => {
        console.error(path, error);
        machine
          .failed(error, { key: path, retry, own: () => setState('failed') })
          .then((how) => {
            if (how === 'away') setState('away');
          });
      },
    );
  }, [attempt]);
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
