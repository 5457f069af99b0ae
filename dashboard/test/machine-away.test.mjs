import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import * as en from '../texts/en.js';
import * as zh from '../texts/zh.js';
import { RequestError } from '../shared/request.js';
import {
  AWAY_KINDS,
  awayFromState,
  awaySentence,
  callKind,
  fillIn,
  KINDS,
  machineAway,
  otherReason,
  mayMeanAway,
} from '../shared/machine-away.js';

const PATH = '/api/v3/json/option/machine_io';
// A failed call as the page's request helper reports it; kind: its X-Failure-Kind, if any.
const failedCall = (status, body, kind = null) => new RequestError('status', 'GET', PATH, `status ${status}`, status, body, kind);
// The local server's failure of a call: its words are for a person and never read.
const serverFailure = (kind, body = 'The call failed.\n') => failedCall(500, body, kind);
const noAnswer = () => new RequestError('network', 'GET', PATH, 'no answer');
const aborted = () => new RequestError('abort', 'GET', PATH, 'cancelled');
const badAnswer = () => new RequestError('answer', 'GET', PATH, 'answer is not a call of jsonp1', 200);

const status = (state, extra = {}) => ({
  machine: '127.0.0.1:8081',
  state,
  since: '2026-12-17T10:00:00Z',
  last_failure: null,
  last_call_failure: null,
  ...extra,
});
const down = (kind, reason = 'whatever the system said') =>
  status('not connected', { last_failure: { reason, kind, at: '2026-12-17T10:00:01Z' } });

describe('the kind a failed call came with', () => {
  const cases = [
    ['every kind as it came', ...KINDS.map((k) => [serverFailure(k), k])],
    ['an unknown kind reads as other', [serverFailure('on_fire'), 'other'], [serverFailure('Refused'), 'other']],
    ['no kind', [failedCall(500, 'x'), null], [failedCall(503, 'busy'), null], [noAnswer(), null], [badAnswer(), null], [null, null]],
  ];
  for (const [what, ...pairs] of cases) {
    it(what, () => {
      for (const [error, kind] of pairs) assert.equal(callKind(error), kind, error && error.failureKind);
    });
  }

  it('the words of a call are never read: an English or Chinese sentence without a kind is no kind', () => {
    for (const body of [
      "The call failed: the machine at 127.0.0.1:8081 can't be reached (Connection refused).\n",
      '调用失败：无法连接到位于 127.0.0.1:8081 的机器（由于目标计算机积极拒绝，无法连接。）。\n',
    ]) {
      assert.equal(callKind(failedCall(500, body)), null);
      assert.equal(machineAway(failedCall(500, body), status('connected')), null);
    }
  });
});

describe('which failures count as the machine being away', () => {
  it('only a failed status or no answer at all may mean it', () => {
    assert.equal(mayMeanAway(serverFailure('refused')), true);
    assert.equal(mayMeanAway(noAnswer()), true);
    assert.equal(mayMeanAway(aborted()), false);
    assert.equal(mayMeanAway(badAnswer()), false);
    assert.equal(mayMeanAway(new Error('the answer holds no totals')), false);
    assert.equal(mayMeanAway(undefined), false);
  });

  it('by the call\'s own kind, whatever the link says', () => {
    for (const kind of KINDS) {
      const away = AWAY_KINDS.includes(kind);
      for (const record of [status('connected'), down('refused'), null]) {
        const expected = away ? { machine: record ? '127.0.0.1:8081' : '', kind } : null;
        assert.deepEqual(machineAway(serverFailure(kind), record), expected, `${kind} with ${JSON.stringify(record && record.state)}`);
      }
    }
    assert.deepEqual(
      [...AWAY_KINDS].sort(),
      ['no_route', 'no_such_host', 'own_address', 'refused', 'timed_out', 'unusable_address'],
      'a broken connection, a bad answer, unreadable settings and other kinds are not the machine being away',
    );
  });

  // [what, error, the link's state (null: none known), expected]
  const cases = [
    ['no kind, link down: the link\'s last kind', failedCall(503, 'busy'), down('no_such_host'), { machine: '127.0.0.1:8081', kind: 'no_such_host' }],
    ['no answer, link down', noAnswer(), down('timed_out'), { machine: '127.0.0.1:8081', kind: 'timed_out' }],
    ['no kind, link being made, no failure yet: no word of the machine being away', failedCall(500, 'x'), status('connecting'), null],
    ['no kind, link being made again after a failure: still no word of it', noAnswer(), status('connecting', { last_failure: { reason: 'x', kind: 'refused', at: 'y' } }), null],
    ['no kind, link down with a kind unknown here', noAnswer(), down('melted'), { machine: '127.0.0.1:8081', kind: 'other' }],
    ['no kind, link down with no kind at all', noAnswer(), status('not connected', { last_failure: { reason: 'x', at: 'y' } }), { machine: '127.0.0.1:8081', kind: 'other' }],
    ['no kind, link up', failedCall(503, "This add-on holds too many of the machine's answers at once; try again."), status('connected'), null],
    ['no answer, no state known: the add-on itself is gone', noAnswer(), null, null],
    ['no kind, the channel closed', failedCall(500, 'x'), { type: 'closed' }, null],
    ['a kind, no state known: no address', serverFailure('refused'), null, { machine: '', kind: 'refused' }],
    ['the address the link uses', serverFailure('own_address'), status('connected', { machine: '127.0.0.1:8082' }), { machine: '127.0.0.1:8082', kind: 'own_address' }],
    ['polling: the link decides', null, down('no_route'), { machine: '127.0.0.1:8081', kind: 'no_route' }],
    ['polling, link up', null, status('connected'), null],
  ];
  for (const [what, error, record, expected] of cases) {
    it(what, () => {
      assert.deepEqual(machineAway(error, record), expected);
    });
  }
});

describe('what a state message of the push channel shows', () => {
  const failure = (kind) => ({ reason: 'connect: 网络不可达', kind, at: '2026-12-17T10:00:01Z' });
  const message = (state, extra = {}) => ({ type: 'state', state, machine: '127.0.0.1:8081', since: 'A', last_failure: null, ...extra });
  // [what, message, the notice (null: none)]
  const cases = [
    ['not connected: the notice, in the words of its kind', message('not connected', { last_failure: failure('no_route') }), { machine: '127.0.0.1:8081', kind: 'no_route' }],
    ['not connected, the link dropped', message('not connected', { last_failure: failure('connection_broken') }), { machine: '127.0.0.1:8081', kind: 'connection_broken' }],
    ['not connected without a failure', message('not connected'), { machine: '127.0.0.1:8081', kind: 'other' }],
    ['not connected with a kind unknown here', message('not connected', { last_failure: failure('melted') }), { machine: '127.0.0.1:8081', kind: 'other' }],
    ['being made for the first time: nothing to alarm anyone about', message('connecting'), null],
    ['connecting after a lasting connection, an old failure still named', message('connecting', { last_failure: failure('refused') }), null],
    ['connected', message('connected'), null],
    ['connected, an old failure still named', message('connected', { last_failure: failure('refused') }), null],
    ['no address named', message('not connected', { last_failure: failure('refused'), machine: undefined }), { machine: '', kind: 'refused' }],
    ['an event of the machine', { type: 'event', action: 'contact_end', error: null }, null],
    ['the channel closed', { type: 'closed' }, null],
    ['nothing heard yet', null, null],
  ];
  for (const [what, m, expected] of cases) it(what, () => assert.deepEqual(awayFromState(m), expected));
});

describe('the words in both languages, by kind', () => {
  const LANGS = [
    ['en', en],
    ['zh', zh],
  ];
  const tableOf = (t) => ({ ...t.away, ...t.action, kinds: t.kinds });
  const text = (pieces) => pieces.map((p) => (typeof p === 'string' ? p : `[${p.address}]`)).join('');

  it('every kind has its words in both tables, and the two tables have no other', () => {
    for (const [lang, t] of LANGS) {
      assert.deepEqual(Object.keys(t.kinds).sort(), [...KINDS].sort(), lang);
      for (const kind of KINDS) {
        const words = t.kinds[kind];
        assert.ok(typeof words === 'string' && words.trim() !== '', `${lang} ${kind}: no words`);
        assert.equal(words, words.trim(), `${lang} ${kind}: blanks around the words`);
        assert.doesNotMatch(words, /[{}]/, `${lang} ${kind}: a place to fill in`);
      }
    }
  });

  // KINDS is the pages' one list of kinds (the add-on's unit tests hold it to the add-on's
  // own list): the notice's table of words, which names each text as TEXTS.kinds.<kind> so
  // that the build puts the variant's words in, lists every kind of it and no other.
  it('the notice has words for every kind of the list, in its order, and for no other', () => {
    const script = readFileSync(new URL('../shared/machine-notice.js', import.meta.url), 'utf8');
    const table = script.match(/const kindTexts = \(\) => \(\{([^}]*)\}\);/);
    assert.ok(table, 'no kindTexts table in machine-notice.js');
    const rows = table[1].split(',').map((row) => row.trim()).filter((row) => row !== '');
    assert.deepEqual(rows, KINDS.map((kind) => `${kind}: TEXTS.kinds.${kind}`));
    for (const kind of AWAY_KINDS) assert.ok(KINDS.includes(kind), kind);
    assert.equal(new Set(KINDS).size, KINDS.length, 'a kind twice in KINDS');
  });

  it('no two kinds share their words, and the Chinese words are Chinese', () => {
    for (const [lang, t] of LANGS) assert.equal(new Set(Object.values(t.kinds)).size, KINDS.length, lang);
    for (const kind of KINDS) {
      assert.notEqual(zh.kinds[kind], en.kinds[kind], kind);
      assert.match(zh.kinds[kind], /[\u4e00-\u9fff]/, kind);
      assert.doesNotMatch(zh.kinds[kind], /[A-Za-z]/, kind);
    }
  });

  for (const [lang, t] of LANGS) {
    const table = tableOf(t);

    it(`${lang}: the notice names the address and says why in the words of the kind`, () => {
      for (const kind of AWAY_KINDS) {
        const sentence = text(awaySentence(table, { machine: '10.0.0.7:8081', kind }));
        const expected =
          kind === 'timed_out'
            ? fillIn(t.away.timeout, { machine: '[10.0.0.7:8081]' }).join('')
            : fillIn(t.away.unreachable, { machine: '[10.0.0.7:8081]', reason: t.kinds[kind] }).join('');
        assert.equal(sentence, expected, kind);
        assert.doesNotMatch(sentence, /[{}]/, kind);
      }
    });

    it(`${lang}: an unknown or missing kind in the notice reads as other; an unread address as '?'`, () => {
      const other = fillIn(t.away.unreachable, { machine: '[m:1]', reason: t.kinds.other }).join('');
      for (const kind of ['melted', undefined, null, '']) assert.equal(text(awaySentence(table, { machine: 'm:1', kind })), other, String(kind));
      assert.equal(
        text(awaySentence(table, { machine: '', kind: 'refused' })),
        fillIn(t.away.unreachable, { machine: '[?]', reason: t.kinds.refused }).join(''),
      );
    });

    it(`${lang}: a failure that is not the machine being away, in words without the request's path`, () => {
      // [error, expected reason]
      const cases = [
        ...KINDS.map((kind) => [serverFailure(kind), t.kinds[kind]]),
        [serverFailure('melted'), t.kinds.other],
        // the server's own words, in whatever language, are not shown for a kind
        [serverFailure('connection_broken', 'The call failed: receive: end of stream.'), t.kinds.connection_broken],
        [failedCall(500, '{"error":"no"}'), t.kinds.other],
        [failedCall(500, 'a line of plain words'), t.kinds.other],
        // a status without a kind is the machine's own: its words are not read either
        [failedCall(503, "This add-on holds too many of the machine's answers at once; try again."), 'HTTP 503'],
        [failedCall(404, '<html>Not found</html>'), 'HTTP 404'],
        [failedCall(502, '{"error":"no"}'), 'HTTP 502'],
        [failedCall(503, 'one\ntwo'), 'HTTP 503'],
        [failedCall(503, 'x'.repeat(201)), 'HTTP 503'],
        [noAnswer(), t.away.addonSilent],
        [badAnswer(), t.kinds.bad_answer],
        [new Error('the answer holds no list'), t.kinds.bad_answer],
      ];
      for (const [error, expected] of cases) {
        const reason = otherReason(table, error);
        assert.equal(reason, expected, `${error.status} ${error.failureKind}`);
        assert.doesNotMatch(reason, /\/api\//);
        assert.doesNotMatch(fillIn(t.away.unusable, { reason }).join(''), /[{}]/);
        assert.doesNotMatch(fillIn(t.action.notStored, { reason }).join(''), /[{}]/);
      }
    });
  }

  it('the two variants differ in every text of the notice, with the same places', () => {
    for (const group of ['away', 'action', 'kinds']) {
      for (const key of Object.keys(en[group])) {
        assert.notEqual(zh[group][key], en[group][key], key);
        // the same places in both: the pages fill them alike
        const places = (s) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
        assert.deepEqual(places(zh[group][key]), places(en[group][key]), key);
      }
    }
  });

  it('fillIn keeps the pieces in order and leaves unknown places as they are', () => {
    assert.deepEqual(fillIn('a {x} b {y}{z}', { x: 1, z: { address: 'm' } }), ['a ', 1, ' b ', '{y}', { address: 'm' }]);
    assert.deepEqual(fillIn('{x}', { x: 'only' }), ['only']);
  });
});
