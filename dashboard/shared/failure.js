// How every page tells of a request that failed: what went wrong goes to the console,
// and the operator gets an alert, naming the request unless the page's own text says
// more. A request dropped on purpose (its view closed) is no failure.
import { isAbort } from './request.js';

export function requestFailed(path, error, { alertText = path, consoleLabel = path } = {}) {
  if (isAbort(error)) return;
  console.error(consoleLabel, error);
  alert(alertText);
}
