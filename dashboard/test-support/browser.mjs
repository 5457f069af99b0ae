// A small stand-in for the browser that the page-script tests run the built scripts
// in: elements with attributes, events and form fields, a modal dialog, and an
// XMLHttpRequest whose requests the tests answer by hand.

const NO_BUBBLE = new Set(['focus', 'blur', 'close', 'cancel']);

export function dispatch(target, type, init = {}) {
  const event = {
    type,
    target,
    repeat: false,
    ctrlKey: false,
    altKey: false,
    metaKey: false,
    defaultPrevented: false,
    preventDefault() {
      this.defaultPrevented = true;
    },
    stopPropagation() {
      this.stopped = true;
    },
    ...init,
  };
  for (let node = target; node; node = NO_BUBBLE.has(type) ? null : node.parentNode) {
    event.currentTarget = node;
    for (const fn of [...((node.listeners && node.listeners[type]) || [])]) fn.call(node, event);
    if (event.stopped) break;
  }
  return event;
}

export class Node {
  constructor(doc) {
    this.ownerDocument = doc;
    this.parentNode = null;
    this.childNodes = [];
  }
  get firstChild() {
    return this.childNodes[0] || null;
  }
  get nextSibling() {
    if (!this.parentNode) return null;
    const siblings = this.parentNode.childNodes;
    return siblings[siblings.indexOf(this) + 1] || null;
  }
  insertBefore(node, ref) {
    if (node.parentNode) node.parentNode.removeChild(node);
    const at = ref ? this.childNodes.indexOf(ref) : -1;
    if (at < 0) this.childNodes.push(node);
    else this.childNodes.splice(at, 0, node);
    node.parentNode = this;
    return node;
  }
  appendChild(node) {
    return this.insertBefore(node, null);
  }
  removeChild(node) {
    this.childNodes.splice(this.childNodes.indexOf(node), 1);
    node.parentNode = null;
    return node;
  }
  remove() {
    if (this.parentNode) this.parentNode.removeChild(this);
  }
  get textContent() {
    return this.childNodes.map((c) => c.textContent).join('');
  }
  set textContent(text) {
    for (const c of [...this.childNodes]) this.removeChild(c);
    if (text !== '') this.appendChild(new Text(this.ownerDocument, String(text)));
  }
}

export class Text extends Node {
  constructor(doc, data) {
    super(doc);
    this.nodeType = 3;
    this.data = data;
  }
  get textContent() {
    return this.data;
  }
}

export class Element extends Node {
  constructor(doc, tag) {
    super(doc);
    this.nodeType = 1;
    this.localName = tag;
    this.tagName = tag.toUpperCase();
    this.namespaceURI = 'http://www.w3.org/1999/xhtml';
    this.attributes = [];
    this.style = {};
    this.listeners = {};
    // the properties the renderer writes as properties rather than attributes
    if (tag === 'input' || tag === 'select') this.value = '';
    if (tag === 'input') this.checked = false;
    if (tag === 'select') this.selectedIndex = -1;
    if (tag === 'dialog') this.open = false;
    if (tag === 'button' || tag === 'input') this.disabled = false;
  }
  setAttribute(name, value) {
    this.removeAttribute(name);
    this.attributes.push({ name, value: String(value) });
  }
  getAttribute(name) {
    const a = this.attributes.find((x) => x.name === name);
    return a ? a.value : null;
  }
  removeAttribute(name) {
    this.attributes = this.attributes.filter((x) => x.name !== name);
  }
  addEventListener(type, fn) {
    (this.listeners[type] ||= []).push(fn);
  }
  removeEventListener(type, fn) {
    this.listeners[type] = (this.listeners[type] || []).filter((f) => f !== fn);
  }
  get id() {
    return this.getAttribute('id') || '';
  }
  set id(value) {
    this.setAttribute('id', value);
  }
  get children() {
    return this.childNodes.filter((c) => c.nodeType === 1);
  }
  contains(node) {
    for (let n = node; n; n = n.parentNode) if (n === this) return true;
    return false;
  }
  focus() {
    this.ownerDocument.activeElement = this;
  }
  select() {}
  click() {
    if (this.disabled) return; // as in a browser: a disabled control takes no clicks
    dispatch(this, 'click');
  }
  showModal() {
    if (this.open) throw new Error('InvalidStateError: the dialog is already open');
    this.open = true;
  }
  close() {
    if (!this.open) return;
    this.open = false;
    dispatch(this, 'close');
  }
}

export class Document {
  constructor() {
    this.nodeType = 9;
    this.documentElement = new Element(this, 'html');
    this.head = this.documentElement.appendChild(new Element(this, 'head'));
    this.body = this.documentElement.appendChild(new Element(this, 'body'));
    this.title = "";
    this.listeners = {};
    this.activeElement = this.body;
  }
  createElement(tag) {
    return new Element(this, tag);
  }
  createElementNS(ns, tag) {
    return new Element(this, tag);
  }
  createTextNode(data) {
    return new Text(this, String(data));
  }
  getElementById(id) {
    return elements(this.documentElement).find((e) => e.id === id) || null;
  }
  addEventListener(type, fn) {
    (this.listeners[type] ||= []).push(fn);
  }
  removeEventListener(type, fn) {
    this.listeners[type] = (this.listeners[type] || []).filter((f) => f !== fn);
  }
}

export function elements(node, out = []) {
  for (const c of node.childNodes) {
    if (c.nodeType === 1) {
      out.push(c);
      elements(c, out);
    }
  }
  return out;
}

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
