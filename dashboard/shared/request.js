// The four ways the pages talk to the machine, all through the local server on the
// page's own origin. Every call returns a promise; pass { signal } from an
// AbortController to cancel it, which rejects with an error that isAbort() recognises.

export const API = '/api/v3/json/';

export const SCRIPT_ACCEPT =
  'text/javascript, application/javascript, application/ecmascript, application/x-ecmascript, */*; q=0.01';
export const JSON_ACCEPT = 'application/json, text/plain, */*';
export const JSON_TYPE = 'application/json;charset=utf-8';

export class RequestError extends Error {
  constructor(kind, method, path, detail, status, body, failureKind = null) {
    super(`${method} ${path}: ${detail}`);
    this.name = kind === 'abort' ? 'AbortError' : 'RequestError';
    this.kind = kind; // 'status' | 'network' | 'answer' | 'abort'
    this.path = path;
    this.status = status;
    this.detail = detail;
    // the answer's text on a failed status, in words for a person only
    this.body = body;
    // what the local server names the failure by (X-Failure-Kind): the one thing of a
    // failed call that pages decide on, whatever language its text is in
    this.failureKind = failureKind;
  }
}

export const isAbort = (error) => Boolean(error) && error.kind === 'abort';

export const FAILURE_KIND_HEADER = 'X-Failure-Kind';

const failureKindOf = (xhr) => {
  const value = xhr.getResponseHeader(FAILURE_KIND_HEADER);
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : null;
};

const ok = (status) => (status >= 200 && status < 300) || status === 304;

// A script-style answer is taken only in the one shape we asked for: a call of our
// callback with a single JSON argument (optionally after the "/**/" some servers put
// in front). The argument is read with JSON.parse; nothing in the body is ever run.
export function readScriptAnswer(body, name) {
  const escaped = name.replace(/[$.]/g, '\\$&');
  const call = new RegExp(`^\\s*(?:/\\*\\*/\\s*)?${escaped}\\s*\\(([\\s\\S]*)\\)\\s*;?\\s*$`);
  const match = call.exec(String(body));
  if (!match) throw new Error(`answer is not a call of ${name}`);
  try {
    return JSON.parse(match[1]);
  } catch (e) {
    throw new Error(`argument of ${name} is not JSON`);
  }
}

// JSON-style answers are parsed when they are JSON and otherwise handed over as text;
// the pages decide whether a text answer is usable.
export function readJsonAnswer(text) {
  if (typeof text !== 'string' || text === '') return text;
  try {
    return JSON.parse(text);
  } catch (e) {
    return text;
  }
}

const pair = (key, value) =>
  `${encodeURIComponent(key)}=${encodeURIComponent(value == null ? '' : String(value))}`;

// callback first, the request's own parameters in their given order, the stamp last.
export function scriptUrl(path, name, params, stamp) {
  const parts = [pair('callback', name)];
  for (const key of Object.keys(params || {})) parts.push(pair(key, params[key]));
  parts.push(pair('_', stamp));
  return `${path}?${parts.join('&')}`;
}

// hold(cancel), when given, gets the way to cancel the call: an early call keeps it for the
// signal of the request that takes it up.
function send(XHR, { method, path, url, headers, body, signal, hold }) {
  return new Promise((resolve, reject) => {
    const fail = (kind, detail, status, text, failureKind) =>
      reject(new RequestError(kind, method, path, detail, status, text, failureKind));
    if (signal && signal.aborted) {
      fail('abort', 'cancelled');
      return;
    }
    const xhr = new XHR();
    let settled = false;
    const cancel = () => {
      if (!settled) xhr.abort();
    };
    const settle = () => {
      settled = true;
      if (signal) signal.removeEventListener('abort', cancel);
    };
    xhr.open(method, url || path, true);
    for (const key of Object.keys(headers)) xhr.setRequestHeader(key, headers[key]);
    xhr.onload = () => {
      settle();
      if (ok(xhr.status)) resolve(xhr.responseText);
      else fail('status', `status ${xhr.status}`, xhr.status, xhr.responseText, failureKindOf(xhr));
    };
    xhr.onerror = () => {
      settle();
      fail('network', 'no answer');
    };
    xhr.onabort = () => {
      settle();
      fail('abort', 'cancelled');
    };
    if (signal) signal.addEventListener('abort', cancel);
    if (hold) hold(cancel);
    xhr.send(body === undefined ? null : body);
  });
}

// What a page's first load would have to wait for: the page starts it as its script starts
// (early.getJson(...) and the like, at the top of its module), before its first drawing,
// and the first request of the same method, path and content takes up its answer. Taken
// once: every later request asks the machine afresh.
const earlyKey = (method, path, content) => `${method} ${path} ${content === undefined ? '' : JSON.stringify(content)}`;

export function createClient({ XHR, now = () => Date.now() } = {}) {
  let serial = 0;
  // Looked up per call so that importing this module needs no browser.
  const xhrClass = () => XHR || globalThis.XMLHttpRequest;
  const started = new Map();
  // The taker's signal cancels the early call as it would have cancelled its own.
  const take = (key, signal) => {
    const call = started.get(key);
    if (!call) return null;
    started.delete(key);
    if (signal && signal.aborted) call.cancel();
    else if (signal) signal.addEventListener('abort', call.cancel);
    return call.promise;
  };
  const keep = (key, start) => {
    const call = { cancel: () => {} };
    call.promise = start((cancel) => {
      call.cancel = cancel;
    });
    // a failure is the taker's to handle, not an unhandled rejection before it takes it
    call.promise.catch(() => {});
    started.set(key, call);
  };

  function sendScript(path, params, signal, hold) {
    serial += 1;
    const name = `jsonp${now()}_${serial}`;
    const headers = { Accept: SCRIPT_ACCEPT, 'X-Requested-With': 'XMLHttpRequest' };
    const url = scriptUrl(path, name, params, now());
    return send(xhrClass(), { method: 'GET', path, url, headers, signal, hold }).then((text) => {
      try {
        return readScriptAnswer(text, name);
      } catch (e) {
        throw new RequestError('answer', 'GET', path, e.message, 200);
      }
    });
  }

  function sendJson(path, signal, hold) {
    const headers = { Accept: JSON_ACCEPT };
    return send(xhrClass(), { method: 'GET', path, headers, signal, hold }).then(readJsonAnswer);
  }

  function sendPostJson(path, value, signal, hold) {
    const headers = { Accept: JSON_ACCEPT, 'Content-Type': JSON_TYPE };
    const body = JSON.stringify(value);
    return send(xhrClass(), { method: 'POST', path, headers, body, signal, hold }).then(readJsonAnswer);
  }

  // The script-style key leaves out the callback's name and the stamp: they are the call's own.
  const getScript = (path, params, { signal } = {}) =>
    take(earlyKey('SCRIPT', path, params || {}), signal) || sendScript(path, params, signal);
  const getJson = (path, { signal } = {}) => take(earlyKey('GET', path), signal) || sendJson(path, signal);
  const postJson = (path, value, { signal } = {}) =>
    take(earlyKey('POST', path, value), signal) || sendPostJson(path, value, signal);

  // No Content-Type of our own: the browser writes multipart/form-data with its boundary.
  function postForm(path, fields, { signal } = {}) {
    let body = fields;
    if (!(fields instanceof FormData)) {
      body = new FormData();
      for (const key of Object.keys(fields)) body.append(key, fields[key]);
    }
    const headers = { Accept: JSON_ACCEPT };
    return send(xhrClass(), { method: 'POST', path, headers, body, signal }).then(readJsonAnswer);
  }

  const early = {
    getScript: (path, params) => keep(earlyKey('SCRIPT', path, params || {}), (hold) => sendScript(path, params, null, hold)),
    getJson: (path) => keep(earlyKey('GET', path), (hold) => sendJson(path, null, hold)),
    postJson: (path, value) => keep(earlyKey('POST', path, value), (hold) => sendPostJson(path, value, null, hold)),
  };

  return { getScript, getJson, postJson, postForm, early };
}

export const { getScript, getJson, postJson, postForm, early } = createClient();
