// The page's one push channel from the add-on: a WebSocket at /live that tells the
// link's state at each change and passes on every message of the machine. One per
// page, shared by everyone on it who listens, reopened every REOPEN_MS while it is
// closed (the add-on restarting). A WebSocket stands outside the browser's few HTTP
// connections per host, so tabs left open never hold up another page's calls.
// No browser is needed to load this module: the socket class and timers come in.
import { isObject } from './objects.js';

export const LIVE_PATH = '/live';
export const REOPEN_MS = 2000;
// A page takes the machine's data again at most this often, however many reasons come.
export const FRESH_MS = 1000;

export const LINK_STATES = ['connected', 'connecting', 'not connected'];

// ws: on a page served over http:, wss: over https:, always to the page's own host.
export function liveUrl(location) {
  return `${location.protocol === 'https:' ? 'wss:' : 'ws:'}//${location.host}${LIVE_PATH}`;
}

// One message as the add-on sends it: a state message in one of the three states, or an
// event; null for anything else (a type this page does not know, not JSON at all). Its
// members are read by those who use them, each checking what it reads.
export function readLiveMessage(data) {
  let m = null;
  try {
    m = JSON.parse(data);
  } catch (e) {
    // not JSON: no message
  }
  if (!isObject(m)) return null;
  if (m.type === 'state') return LINK_STATES.includes(m.state) ? m : null;
  return m.type === 'event' ? m : null;
}

// The message every listener gets when the channel closes (or could not open).
export const CLOSED = Object.freeze({ type: 'closed' });

// The channel. Socket: the WebSocket class (none: the channel never opens, and listeners
// hear nothing). listen(fn) hands fn every message from now on, and at once the state
// of the moment if there is one; it answers the function that stops it. The socket opens
// with the first listener and stays open while the page lives.
export function createLive({ url, Socket, later = setTimeout }) {
  const listeners = new Set();
  let socket = null;
  let down = false; // closed, or not yet open since it closed
  let open = false;
  let last = null; // the latest state message while the channel is open

  const tell = (message) => {
    for (const fn of [...listeners]) {
      try {
        fn(message);
      } catch (e) {
        // one listener's fault must not keep the message from the others
        if (typeof console !== 'undefined') console.error('live', e);
      }
    }
  };

  const closed = () => {
    const wasOpen = open;
    open = false;
    socket = null;
    last = null;
    if (wasOpen || !down) tell(CLOSED);
    down = true;
    later(connect, REOPEN_MS);
  };

  function connect() {
    let s;
    try {
      s = new Socket(url);
    } catch (e) {
      closed();
      return;
    }
    socket = s;
    s.onopen = () => {
      open = true;
      down = false;
    };
    s.onmessage = (event) => {
      const message = readLiveMessage(event.data);
      if (!message) return;
      if (message.type === 'state') last = message;
      tell(message);
    };
    // an error is followed by close, which does the rest
    s.onerror = () => {};
    s.onclose = () => {
      if (socket === s) closed();
    };
  }

  return {
    listen(fn) {
      listeners.add(fn);
      if (last) fn(last);
      else if (down) fn(CLOSED);
      if (Socket && !socket && !down) connect();
      return () => listeners.delete(fn);
    },
    // The latest state message, null while none is known (closed, or not told yet).
    state: () => last,
  };
}

let pageLive = null;

// The page's one channel, made on first use.
export function live() {
  if (!pageLive) {
    const g = globalThis;
    const Socket = typeof g.WebSocket === 'function' && g.location ? g.WebSocket : null;
    pageLive = createLive({ url: Socket ? liveUrl(g.location) : '', Socket, later: (fn, ms) => g.setTimeout(fn, ms) });
  }
  return pageLive;
}

// run() at most once every everyMs: the first request of a quiet spell runs at once,
// the requests that come within everyMs of a run make one more run when it is over.
export function coalesced(run, { everyMs = FRESH_MS, now = () => Date.now(), later = (fn, ms) => setTimeout(fn, ms) } = {}) {
  let lastRun = -Infinity;
  let pending = false;
  const go = () => {
    pending = false;
    lastRun = now();
    run();
  };
  return () => {
    if (pending) return;
    const wait = lastRun + everyMs - now();
    if (wait <= 0) go();
    else {
      pending = true;
      later(go, wait);
    }
  };
}

// A link that comes and goes (a machine that drops each connection soon after taking it)
// must not have every page take the machine's data again at each return. The first return
// after a link that held runs at once; a loss within STEADY_MS of a return makes the next
// return wait until the link has held for HOLD_MS, twice as long for each such loss in a
// row up to HOLD_MAX_MS, and a loss meanwhile calls that wait off.
export const STEADY_MS = 10000;
export const HOLD_MS = 2000;
export const HOLD_MAX_MS = 30000;

// back() when the link is up again, lost() when it goes; run() is the page's re-read.
export function heldBacks(run, { now = () => Date.now(), later = (fn, ms) => setTimeout(fn, ms), cancel = (t) => clearTimeout(t) } = {}) {
  let hold = 0;
  let backAt = null; // the return that the link holds since, if the page saw it
  let timer = null;
  return {
    back() {
      backAt = now();
      if (timer !== null) return;
      if (hold === 0) run();
      else
        timer = later(() => {
          timer = null;
          run();
        }, hold);
    },
    lost() {
      if (timer !== null) cancel(timer);
      timer = null;
      if (backAt === null) return;
      hold = now() - backAt < STEADY_MS ? Math.min(Math.max(hold * 2, HOLD_MS), HOLD_MAX_MS) : 0;
      backAt = null;
    },
  };
}

// Whether a state message means the page should take the machine's data again: the
// link is up after it was not (or after the channel was closed), or up anew (another
// address, another `since`). before: the state message seen last, CLOSED, or null
// before the first one.
export function linkBack(before, message) {
  if (!message || message.type !== 'state' || message.state !== 'connected' || !before) return false;
  if (before.type !== 'state' || before.state !== 'connected') return true;
  return before.machine !== message.machine || before.since !== message.since;
}

// Whether a message of the machine ends a contact phase: its data has changed then.
export const contactEnded = (message) => Boolean(message) && message.type === 'event' && message.action === 'contact_end';
