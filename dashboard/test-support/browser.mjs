// The browser that the page-script tests run the built scripts in: a maintained DOM
// (happy-dom) holding the page's HTML, the script run beside it with only the globals a
// test hands it, an XMLHttpRequest and a WebSocket whose traffic the tests answer by hand.
import vm from 'node:vm';
import { EventTarget, Window } from 'happy-dom';

// The listeners each target holds, as the DOM keeps them (one per type, function and
// phase), so that a test can see what a page left attached.
const attached = new WeakMap();
const sameListener = (a, fn, options) => a.fn === fn && a.capture === Boolean(typeof options === 'object' ? options?.capture : options);
const { addEventListener, removeEventListener } = EventTarget.prototype;
EventTarget.prototype.addEventListener = function (type, fn, options) {
  if (!attached.has(this)) attached.set(this, []);
  const list = attached.get(this);
  if (fn && !list.some((a) => a.type === type && sameListener(a, fn, options))) {
    list.push({ type, fn, capture: Boolean(typeof options === 'object' ? options?.capture : options) });
  }
  return addEventListener.call(this, type, fn, options);
};
EventTarget.prototype.removeEventListener = function (type, fn, options) {
  const list = attached.get(this) || [];
  const at = list.findIndex((a) => a.type === type && sameListener(a, fn, options));
  if (at >= 0) list.splice(at, 1);
  return removeEventListener.call(this, type, fn, options);
};

// The number of listeners `target` holds, by event type (types without one left out).
export function listeners(target) {
  const count = {};
  for (const { type } of attached.get(target) || []) count[type] = (count[type] || 0) + 1;
  return count;
}

// A page as a browser loads it: `html` (the shell, whose own script tag loads nothing
// here) in a window of its own, then `script` in a context whose globals are `globals`
// and the window's document.
export function loadPage(html, script, globals = {}) {
  const window = new Window({
    url: 'http://127.0.0.1:8082/',
    settings: { disableJavaScriptFileLoading: true, disableCSSFileLoading: true, handleDisabledFileLoadingAsSuccess: true },
  });
  const { document } = window;
  document.write(html);
  vm.runInContext(script, vm.createContext({ document, ...globals }));
  return { window, doc: document };
}

// The event a browser sends for `type` (bubbling and cancelable as theirs are), with
// `init` (key, relatedTarget, ...) in it; returns it once dispatched.
const NO_BUBBLE = new Set(['focus', 'blur', 'close', 'cancel', 'load']);
export function dispatch(target, type, init = {}) {
  const window = (target.ownerDocument || target).defaultView;
  const Kind = type.startsWith('key')
    ? window.KeyboardEvent
    : type.startsWith('focus') || type === 'blur'
      ? window.FocusEvent
      : type.startsWith('mouse') || type === 'click'
        ? window.MouseEvent
        : window.Event;
  const event = new Kind(type, { bubbles: !NO_BUBBLE.has(type), cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
}

// Every element under `node`, in document order.
export const elements = (node) => [...node.querySelectorAll('*')];

// Records every request sent; a test answers one with answer(status, text or value).
export function fakeXhrClass(sent) {
  return class {
    constructor() {
      this.headers = {};
    }
    open(method, url) {
      Object.assign(this, { method, url });
    }
    setRequestHeader(name, value) {
      this.headers[name] = value;
    }
    send(body) {
      this.body = body;
      sent.push(this);
    }
    // A cancelled request is marked, so that a test can see which calls a page gave up.
    abort() {
      this.aborted = true;
      if (this.onabort) this.onabort();
    }
    answer(status, value, headers = {}) {
      this.status = status;
      this.responseText = typeof value === 'string' ? value : JSON.stringify(value);
      this.responseHeaders = headers;
      this.onload();
    }
    // The local server's answer to a call that failed: 500, the kind in its header and
    // a line for a person, which the pages must not need.
    fail(kind, line = 'The call failed.') {
      this.answer(500, `${line}\n`, { 'X-Failure-Kind': kind });
    }
    getResponseHeader(name) {
      const key = Object.keys(this.responseHeaders || {}).find((k) => k.toLowerCase() === name.toLowerCase());
      return key === undefined ? null : this.responseHeaders[key];
    }
    // the generated name of a script-style request's function
    callback() {
      return new URL(this.url, 'http://localhost').searchParams.get('callback');
    }
    get json() {
      return JSON.parse(this.body);
    }
  };
}

// The local server's /status for a page under test: requests for it are answered soon
// after they are sent with `state.record` (a status document; null: no answer at all),
// counted in `state.asked` and kept out of `sent`, so that tests count the machine's
// calls only. Hand the answer to fakeXhrClass in place of `sent`.
export const LINK_UP = {
  machine: '127.0.0.1:8081',
  state: 'connected',
  since: '2026-12-17T10:00:00Z',
  last_failure: null,
  last_call_failure: { path: '/api/v3/json/x', reason: 'receive: end of stream', kind: 'connection_broken', at: '2026-12-17T10:00:01Z' },
};

// The machine at 127.0.0.1:8081 refusing (a call answered with xhr.fail('refused')):
// /status while it is away and once it is back. The reasons are a system's words in
// another language: nothing may read them.
export const LINK_DOWN = {
  machine: '127.0.0.1:8081',
  state: 'not connected',
  since: '2026-12-17T10:05:00Z',
  last_failure: { reason: 'connect: 由于目标计算机积极拒绝，无法连接。', kind: 'refused', at: '2026-12-17T10:05:01Z' },
  last_call_failure: { path: '/api/v3/json/x', reason: 'connect: 由于目标计算机积极拒绝，无法连接。', kind: 'refused', at: '2026-12-17T10:05:01Z' },
};
export const LINK_BACK = { ...LINK_DOWN, state: 'connected', since: '2026-12-17T10:06:00Z', last_failure: null };

export function statusAnswering(sent, state) {
  if (!('record' in state)) state.record = LINK_UP;
  state.asked = 0;
  return {
    push(xhr) {
      if (xhr.url !== '/status') return sent.push(xhr);
      state.asked += 1;
      setTimeout(() => (state.record ? xhr.answer(200, state.record) : xhr.onerror()), 0);
      return sent.length;
    },
  };
}

// The add-on's push channel for a page under test: every WebSocket the page opens is kept
// in `opened`; a test lets one open, hands it messages and closes it.
export function fakeSocketClass(opened) {
  return class {
    constructor(url) {
      this.url = url;
      this.closed = false;
      opened.push(this);
    }
    accept() {
      if (this.onopen) this.onopen({});
      return this;
    }
    // value: a message as the add-on sends it, or any text
    receive(value) {
      if (this.onmessage) this.onmessage({ data: typeof value === 'string' ? value : JSON.stringify(value) });
      return this;
    }
    // the add-on going away: the page hears the close
    drop() {
      this.closed = true;
      if (this.onclose) this.onclose({ code: 1006 });
    }
    close() {
      this.drop();
    }
  };
}

// State messages of the push channel for the machine at 127.0.0.1:8081.
export const stateMessage = (state, extra = {}) => ({
  type: 'state',
  version: '0.0.0-test',
  machine: '127.0.0.1:8081',
  saved_machine: '127.0.0.1:8081',
  state,
  since: '2026-12-17T10:00:00Z',
  last_failure: null,
  last_event: null,
  last_call_failure: null,
  summary: [`machine: ${state} (127.0.0.1:8081)`],
  ...extra,
});
export const LIVE_UP = stateMessage('connected');
// The link's last failure, in another language: nothing may read its reason.
export const failureOf = (kind) => ({ reason: 'connect: 由于目标计算机积极拒绝，无法连接。', kind, at: '2026-12-17T10:05:01Z' });
export const LIVE_DOWN = stateMessage('not connected', { since: '2026-12-17T10:05:00Z', last_failure: failureOf('refused') });
export const LIVE_BACK = stateMessage('connected', { since: '2026-12-17T10:06:00Z' });
export const CONTACT_END = { type: 'event', action: 'contact_end', error: null };
