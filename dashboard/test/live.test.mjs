// The pages' push channel: which messages it takes, one socket per page for every
// listener, reopened while the add-on is away, and the pace at which a page takes the
// machine's data again.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  CLOSED,
  coalesced,
  contactEnded,
  createLive,
  FRESH_MS,
  heldBacks,
  HOLD_MAX_MS,
  HOLD_MS,
  linkBack,
  liveUrl,
  readLiveMessage,
  REOPEN_MS,
} from '../shared/live.js';
import { CONTACT_END, fakeSocketClass, LIVE_BACK, LIVE_DOWN, LIVE_UP, stateMessage } from '../test-support/browser.mjs';

describe('the channel\'s address', () => {
  it('is /live on the page\'s own host, ws: or wss: as the page came', () => {
    assert.equal(liveUrl({ protocol: 'http:', host: '127.0.0.1:8082' }), 'ws://127.0.0.1:8082/live');
    assert.equal(liveUrl({ protocol: 'https:', host: 'pc-7:8443' }), 'wss://pc-7:8443/live');
    assert.equal(liveUrl({ protocol: 'http:', host: '[::1]:8082' }), 'ws://[::1]:8082/live');
  });
});

describe('the messages a page takes', () => {
  const full = {
    type: 'state',
    state: 'not connected',
    machine: '10.0.0.7:8081',
    since: '2026-12-17T10:05:00Z',
    kind: 'no_route',
    reason: 'connect: No route to host',
    summary: ['machine: not connected', 'last event: 10:00'],
    version: '1.4.0',
  };
  // [what, the text as it came, what the page takes (null: nothing)]; the members are
  // checked where they are read
  const cases = [
    ['a state message as the add-on sends it', JSON.stringify(full), full],
    ...['connected', 'connecting', 'not connected'].map((state) => [`the state ${state}`, JSON.stringify({ type: 'state', state }), { type: 'state', state }]),
    ['a state the page does not know', JSON.stringify({ ...full, state: 'sleeping' }), null],
    ['a state message without a state', JSON.stringify({ type: 'state' }), null],
    ['an event of the machine', JSON.stringify(CONTACT_END), CONTACT_END],
    ['an event with an error', JSON.stringify({ type: 'event', action: 'prog', error: 'socket 2 open' }), { type: 'event', action: 'prog', error: 'socket 2 open' }],
    ['a message of another type', JSON.stringify({ type: 'hello' }), null],
    ['a message without a type', JSON.stringify({ state: 'connected' }), null],
    ['JSON that is no object', '[1,2]', null],
    ['JSON null', 'null', null],
    ['not JSON', 'state: connected', null],
    ['no text at all (a binary message)', new ArrayBuffer(2), null],
  ];
  for (const [what, data, expected] of cases) {
    it(what, () => assert.deepEqual(readLiveMessage(data), expected));
  }
});

// A channel on a fake socket class and a hand-driven timer.
function channel({ socket = true } = {}) {
  const opened = [];
  const timers = [];
  const live = createLive({ url: 'ws://h/live', Socket: socket ? fakeSocketClass(opened) : null, later: (fn, ms) => timers.push({ fn, ms }) });
  const heard = [];
  const listen = (into = heard) => live.listen((m) => into.push(m));
  const fire = () => {
    assert.equal(timers.length, 1, 'one reopening pending');
    timers.shift().fn();
  };
  return { live, opened, timers, heard, listen, fire };
}

describe('one channel per page', () => {
  it('opens with the first listener, once for all of them, and hands every message to each', () => {
    const c = channel();
    assert.equal(c.opened.length, 0, 'nothing opened before anyone listens');
    c.listen();
    const other = [];
    c.listen(other);
    assert.equal(c.opened.length, 1);
    assert.equal(c.opened[0].url, 'ws://h/live');
    c.opened[0].accept().receive(LIVE_UP).receive(CONTACT_END).receive('{"type":"nonsense"}');
    assert.deepEqual(c.heard, [LIVE_UP, CONTACT_END]);
    assert.deepEqual(other, [LIVE_UP, CONTACT_END]);
    assert.deepEqual(c.live.state(), LIVE_UP);
  });

  it('a listener that comes later hears the state of the moment at once, one that stops hears no more', () => {
    const c = channel();
    const stop = c.listen();
    c.opened[0].accept().receive(LIVE_UP).receive(CONTACT_END);
    const late = [];
    c.listen(late);
    assert.deepEqual(late, [LIVE_UP], 'the state, not the events before it');
    stop();
    c.opened[0].receive(LIVE_DOWN);
    assert.deepEqual(c.heard, [LIVE_UP, CONTACT_END]);
    assert.deepEqual(late, [LIVE_UP, LIVE_DOWN]);
  });

  it('a listener that throws does not keep the message from the others', () => {
    const c = channel();
    const errors = [];
    const original = console.error;
    console.error = (...args) => errors.push(args);
    try {
      c.live.listen(() => {
        throw new Error('broken listener');
      });
      c.listen();
      c.opened[0].accept().receive(LIVE_UP);
    } finally {
      console.error = original;
    }
    assert.deepEqual(c.heard, [LIVE_UP]);
    assert.equal(errors.length, 1);
  });

  it('without a socket class (no browser) it never opens and tells nothing', () => {
    const c = channel({ socket: false });
    c.listen();
    assert.deepEqual([c.heard, c.timers, c.live.state()], [[], [], null]);
  });
});

describe('the add-on going away and coming back', () => {
  it('says once that the channel closed, reopens every 2 s until it opens, then hears the state again', () => {
    const c = channel();
    c.listen();
    c.opened[0].accept().receive(LIVE_UP);
    c.opened[0].drop();
    assert.deepEqual(c.heard, [LIVE_UP, CLOSED]);
    assert.equal(c.live.state(), null, 'no state while closed');
    assert.deepEqual(c.timers.map((t) => t.ms), [REOPEN_MS]);
    assert.equal(REOPEN_MS, 2000);
    // two attempts that fail: no second word of it, a new attempt after each
    for (const attempt of [1, 2]) {
      c.fire();
      assert.equal(c.opened.length, 1 + attempt);
      c.opened.at(-1).drop();
      assert.deepEqual(c.timers.map((t) => t.ms), [REOPEN_MS]);
    }
    assert.deepEqual(c.heard, [LIVE_UP, CLOSED]);
    const late = [];
    c.listen(late);
    assert.deepEqual(late, [CLOSED], 'one who comes while it is closed learns that at once');
    c.fire();
    c.opened.at(-1).accept().receive(LIVE_BACK);
    assert.deepEqual(c.heard, [LIVE_UP, CLOSED, LIVE_BACK]);
    assert.equal(c.opened.length, 4, 'one socket at a time');
    assert.deepEqual(c.timers, []);
    c.opened.at(-1).drop();
    assert.deepEqual(c.heard, [LIVE_UP, CLOSED, LIVE_BACK, CLOSED], 'closed again after it was open');
  });

  it('a channel that never opened says it is closed and keeps trying', () => {
    const c = channel();
    c.listen();
    c.opened[0].drop();
    assert.deepEqual(c.heard, [CLOSED]);
    c.fire();
    assert.equal(c.opened.length, 2);
  });

  it('a socket that cannot even be made counts as closed', () => {
    const timers = [];
    const heard = [];
    const live = createLive({
      url: 'ws://h/live',
      Socket: class {
        constructor() {
          throw new Error('SyntaxError: bad URL');
        }
      },
      later: (fn, ms) => timers.push(ms),
    });
    live.listen((m) => heard.push(m));
    assert.deepEqual([heard, timers], [[CLOSED], [REOPEN_MS]]);
  });

  it('a late close of a socket already given up does not start a second one', () => {
    const c = channel();
    c.listen();
    const first = c.opened[0];
    first.accept();
    first.drop();
    c.fire();
    first.onclose({ code: 1006 }); // the old socket's close told again
    assert.equal(c.timers.length, 0);
    assert.equal(c.opened.length, 2);
  });
});

describe('taking the data again at most once a second', () => {
  // A hand-driven clock and timer.
  function paced() {
    let now = 10000;
    const timers = [];
    const runs = [];
    const request = coalesced(() => runs.push(now), { now: () => now, later: (fn, ms) => timers.push({ fn, at: now + ms }) });
    const advance = (ms) => {
      now += ms;
      for (const t of timers.filter((x) => x.at <= now)) {
        timers.splice(timers.indexOf(t), 1);
        t.fn();
      }
    };
    return { request, runs, timers, advance, at: () => now };
  }

  it('runs at once after a quiet spell; a burst within the second makes one more run when it is over', () => {
    const p = paced();
    p.request();
    assert.deepEqual(p.runs, [10000]);
    for (let i = 0; i < 5; i++) {
      p.advance(100);
      p.request();
    }
    assert.deepEqual(p.runs, [10000], 'nothing more within the second');
    assert.deepEqual(p.timers.map((t) => t.at), [10000 + FRESH_MS], 'one run waits, for all of them');
    p.advance(500);
    assert.deepEqual(p.runs, [10000, 11000]);
    p.advance(5000);
    p.request();
    assert.deepEqual(p.runs, [10000, 11000, 16000]);
    assert.equal(FRESH_MS, 1000);
  });

  it('never runs twice within a second, whatever the pattern of requests', () => {
    const p = paced();
    for (const gap of [0, 10, 990, 1, 2000, 999, 1, 1, 1500, 300, 700, 0, 1001]) {
      p.advance(gap);
      p.request();
    }
    p.advance(3000);
    const gaps = p.runs.slice(1).map((t, i) => t - p.runs[i]);
    assert.ok(gaps.every((g) => g >= FRESH_MS), JSON.stringify(p.runs));
    assert.ok(p.runs.length >= 5, JSON.stringify(p.runs));
    // the last request was answered by a run after it
    assert.ok(p.runs.at(-1) >= p.at() - 3000, JSON.stringify(p.runs));
  });
});

describe('the re-reads after the link is back, when it comes and goes', () => {
  // A hand-driven clock; script: [ms, 'back' | 'lost'] in order. Answers the times of the runs.
  function runsFor(script, endMs) {
    let now = 0;
    const timers = new Map();
    let next = 1;
    const runs = [];
    const backs = heldBacks(() => runs.push(now), {
      now: () => now,
      later: (fn, ms) => {
        timers.set(next, { fn, at: now + ms });
        return next++;
      },
      cancel: (id) => timers.delete(id),
    });
    const advance = (to) => {
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= to).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = to;
    };
    for (const [at, what] of script) {
      advance(at);
      backs[what]();
    }
    advance(endMs);
    return runs;
  }
  // The link up for `upMs`, then away for `downMs`, `times` times from `from`.
  const flap = (from, upMs, downMs, times) =>
    Array.from({ length: times }, (_, i) => [
      [from + i * (upMs + downMs), 'back'],
      [from + i * (upMs + downMs) + upMs, 'lost'],
    ]).flat();

  const cases = [
    ['a return after a link that held: at once', [[5000, 'lost'], [9000, 'back']], [9000]],
    [
      'a return after a loss that came long after the last return: at once again',
      [[0, 'back'], [100, 'lost'], [1100, 'back'], [20000, 'lost'], [25000, 'back']],
      [0, 1100 + HOLD_MS, 25000],
    ],
    ['a machine that drops each connection 100 ms later, for a minute: the first return only', flap(0, 100, 1000, 55), [0]],
    [
      'then it holds: once it has held for the longest wait',
      [...flap(0, 100, 1000, 55), [60500, 'back']],
      [0, 60500 + HOLD_MAX_MS],
    ],
    [
      'connections of 3 s: the waits grow past them',
      flap(0, 3000, 1000, 8),
      [0, 4000 + HOLD_MS],
    ],
    ['a return told again while its wait runs: one run', [[0, 'back'], [100, 'lost'], [1100, 'back'], [1600, 'back']], [0, 1100 + HOLD_MS]],
  ];
  for (const [what, script, expected] of cases) it(what, () => assert.deepEqual(runsFor(script, 200000), expected));

});

describe('when a page takes the machine\'s data again', () => {
  const CONNECTING = stateMessage('connecting', { since: '2026-12-17T10:05:30Z' });
  // [what, the message seen before, the message now, whether to load again]
  const cases = [
    ['the first word of the channel: the page has just loaded', null, LIVE_UP, false],
    ['up after down', LIVE_DOWN, LIVE_BACK, true],
    ['up after being made again', CONNECTING, LIVE_BACK, true],
    ['up after the channel was closed (the add-on restarted)', CLOSED, LIVE_UP, true],
    ['up anew: another since', LIVE_UP, LIVE_BACK, true],
    ['up at another address', LIVE_UP, { ...LIVE_UP, machine: '10.0.0.7:8081' }, true],
    ['up, the same link told again', LIVE_UP, { ...LIVE_UP, summary: ['other words'] }, false],
    ['going down', LIVE_UP, LIVE_DOWN, false],
    ['still down', LIVE_DOWN, { ...LIVE_DOWN, kind: 'timed_out' }, false],
    ['an event', LIVE_DOWN, CONTACT_END, false],
  ];
  for (const [what, before, now, expected] of cases) it(what, () => assert.equal(linkBack(before, now), expected));

  it('the end of a contact phase, and nothing else of the machine, changes its data', () => {
    assert.equal(contactEnded(CONTACT_END), true);
    for (const m of [{ ...CONTACT_END, action: 'contact_start' }, { ...CONTACT_END, action: null }, LIVE_UP, CLOSED, null]) {
      assert.equal(contactEnded(m), false, JSON.stringify(m));
    }
  });
});
