import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import * as en from '../texts/en.js';
import * as zh from '../texts/zh.js';
import { RequestError } from '../shared/request.js';
import {
  awaySentence,
  callFailure,
  CONNECTED_POLLS_BEFORE_RETRY,
  fillIn,
  machineAway,
  otherReason,
  reasonKey,
  recoveryWatch,
  shortReason,
  worthAskingStatus,
} from '../shared/machine-away.js';

const PATH = '/api/v3/json/option/machine_io';
// A failed call as the page's request helper reports it.
const failedCall = (status, body) => new RequestError('status', 'GET', PATH, `status ${status}`, status, body);
const noAnswer = () => new RequestError('network', 'GET', PATH, 'no answer');
const aborted = () => new RequestError('abort', 'GET', PATH, 'cancelled');
const badAnswer = () => new RequestError('answer', 'GET', PATH, 'answer is not a call of jsonp1', 200);

const REFUSED = "The call failed: the machine at 127.0.0.1:8081 can't be reached (Connection refused).\n";
const TIMEOUT = 'The call failed: the machine at 10.0.0.7:8081 did not answer in time.\n';
const UNEXPECTED = 'The call failed: the machine at 127.0.0.1:8081 did not answer as expected (receive: end of stream).\n';

const status = (state, extra = {}) => ({
  machine: '127.0.0.1:8081',
  state,
  since: '2026-12-17T10:00:00Z',
  last_failure: null,
  last_call_failure: null,
  ...extra,
});

describe('what the local server said of a failed call', () => {
  const cases = [
    [REFUSED, { machine: '127.0.0.1:8081', kind: 'unreachable', reason: 'Connection refused' }],
    [TIMEOUT, { machine: '10.0.0.7:8081', kind: 'timeout', reason: '' }],
    [UNEXPECTED, { machine: '127.0.0.1:8081', kind: 'unexpected', reason: 'receive: end of stream' }],
    // a reason with brackets of its own, and no saved address
    ["The call failed: the machine can't be reached (Host not found (authoritative)).", { machine: '', kind: 'unreachable', reason: 'Host not found (authoritative)' }],
    ['{"error":"machine unreachable"}', null],
    ['<html>The call failed: the machine at x can\'t be reached (y).</html>', null],
    ['This add-on holds too many of the machine\'s answers at once; try again.', null],
    ['', null],
  ];
  for (const [body, expected] of cases) {
    it(`${JSON.stringify(body.slice(0, 60))} -> ${expected ? expected.kind : 'none'}`, () => {
      assert.deepEqual(callFailure(failedCall(500, body)), expected);
    });
  }
  it('an error without a body is none of them', () => {
    assert.equal(callFailure(noAnswer()), null);
    assert.equal(callFailure(new Error('the answer holds no list')), null);
    assert.equal(callFailure(null), null);
  });
});

describe('which failures count as the machine being away', () => {
  it('asks /status only for a failed status or no answer at all', () => {
    assert.equal(worthAskingStatus(failedCall(500, REFUSED)), true);
    assert.equal(worthAskingStatus(noAnswer()), true);
    assert.equal(worthAskingStatus(aborted()), false);
    assert.equal(worthAskingStatus(badAnswer()), false);
    assert.equal(worthAskingStatus(new Error('the answer holds no totals')), false);
    assert.equal(worthAskingStatus(undefined), false);
  });

  // [what, error, /status record (null: could not be read), expected]
  const cases = [
    ['refused call, link still up', failedCall(500, REFUSED), status('connected'), { machine: '127.0.0.1:8081', kind: 'unreachable', reason: 'Connection refused' }],
    ['refused call, /status unread', failedCall(500, REFUSED), null, { machine: '127.0.0.1:8081', kind: 'unreachable', reason: 'Connection refused' }],
    ['call timed out, link up', failedCall(500, TIMEOUT), status('connected'), { machine: '10.0.0.7:8081', kind: 'timeout', reason: '' }],
    ['answer not as expected, link up', failedCall(500, UNEXPECTED), status('connected'), null],
    [
      'answer not as expected, link down',
      failedCall(500, UNEXPECTED),
      status('not connected', { last_failure: { reason: 'connect: Connection refused', at: 'x' } }),
      { machine: '127.0.0.1:8081', kind: 'unreachable', reason: 'connect: Connection refused' },
    ],
    ['link being made', failedCall(500, UNEXPECTED), status('connecting'), { machine: '127.0.0.1:8081', kind: 'unreachable', reason: '' }],
    ['the machine said no (a status of its own), link up', failedCall(500, '{"error":"no"}'), status('connected'), null],
    ['too many answers held, link up', failedCall(503, 'This add-on holds too many answers.'), status('connected'), null],
    ['no answer, /status unread: the add-on itself is gone', noAnswer(), null, null],
    ['/status not JSON', failedCall(500, UNEXPECTED), '<html>', null],
  ];
  for (const [what, error, record, expected] of cases) {
    it(what, () => {
      assert.deepEqual(machineAway(error, record), expected);
    });
  }
});

describe('when a page that saw the machine go loads again', () => {
  const up = (since = 'A', failure = { path: PATH }) => status('connected', { since, last_call_failure: failure });
  // [what, the record at the failure, the records polled, index of the first poll that answers true (-1: none)]
  const cases = [
    ['down at the failure, back later', status('not connected'), [status('not connected'), status('connecting'), up('B')], 2],
    ['link not yet told at the failure: goes down, comes back', up('A'), [up('A'), status('connecting'), up('B')], 2],
    ['link came back between two polls (new since)', up('A'), [up('A'), up('B')], 1],
    ['another call went through meanwhile', up('A'), [up('A'), up('A', null)], 1],
    ['/status unread at the failure: the first connected poll', null, ['not json', status('connected')], 1],
    ['still down: never', status('not connected'), Array(30).fill(status('not connected')), -1],
  ];
  for (const [what, seen, polls, first] of cases) {
    it(what, () => {
      const watch = recoveryWatch(seen);
      const answers = polls.map((s) => watch.next(s));
      assert.equal(answers.indexOf(true), first, JSON.stringify(answers));
    });
  }

  it('with the link up all along (a call that timed out) it tries again after a while, not at once', () => {
    const watch = recoveryWatch(up('A'));
    const answers = Array.from({ length: CONNECTED_POLLS_BEFORE_RETRY }, () => watch.next(up('A')));
    assert.deepEqual(answers.indexOf(true), CONNECTED_POLLS_BEFORE_RETRY - 1);
    assert.ok(CONNECTED_POLLS_BEFORE_RETRY >= 5, 'a machine that hangs calls would be asked again every poll');
  });
});

describe('the notice in both languages', () => {
  const TABLES = [
    ['en', { ...en.away, ...en.action }],
    ['zh', { ...zh.away, ...zh.action }],
  ];
  const text = (pieces) => pieces.map((p) => (typeof p === 'string' ? p : `[${p.address}]`)).join('');

  it('reasons in plain words for the usual system texts', () => {
    const cases = [
      ['connect: Connection refused', 'refused'],
      ['Connection refused', 'refused'],
      ['connect: Connection timed out', 'timedOut'],
      ['resolve: Host not found (authoritative)', 'unknownHost'],
      ['connect: No route to host', 'noRoute'],
      ['connect: Network is unreachable', 'noRoute'],
      ['receive: end of stream', 'dropped'],
      ['receive: Connection reset by peer', 'dropped'],
      ['handshake: something else entirely', null],
    ];
    for (const [reason, key] of cases) assert.equal(reasonKey(reason), key, reason);
    assert.equal(shortReason('handshake: something else entirely.'), 'something else entirely');
    assert.equal(shortReason('Bad Gateway'), 'Bad Gateway');
  });

  for (const [lang, t] of TABLES) {
    it(`${lang}: names the address and the reason, every place filled`, () => {
      const refused = text(awaySentence(t, { machine: '127.0.0.1:8081', kind: 'unreachable', reason: 'connect: Connection refused' }));
      assert.ok(refused.includes('[127.0.0.1:8081]'), refused);
      assert.ok(refused.includes(t.refused), refused);
      const timeout = text(awaySentence(t, { machine: '10.0.0.7:8081', kind: 'timeout', reason: '' }));
      assert.ok(timeout.includes('[10.0.0.7:8081]'), timeout);
      // a reason without plain words of ours is shown as the system gave it, less its step
      const other = text(awaySentence(t, { machine: 'm:1', kind: 'unreachable', reason: 'handshake: odd thing.' }));
      assert.ok(other.includes('odd thing') && !other.includes('handshake'), other);
      for (const sentence of [refused, timeout, other]) assert.doesNotMatch(sentence, /[{}]/);
    });

    it(`${lang}: a failure that is not the machine being away is said without the request's path`, () => {
      const reasons = [
        otherReason(t, failedCall(500, UNEXPECTED)),
        otherReason(t, failedCall(500, '{"error":"no"}')),
        otherReason(t, failedCall(503, "This add-on holds too many of the machine's answers at once; try again.")),
        otherReason(t, noAnswer()),
        otherReason(t, badAnswer()),
        otherReason(t, new Error('the answer holds no list')),
      ];
      assert.deepEqual(reasons.slice(0, 2), [t.dropped, 'HTTP 500']);
      assert.equal(reasons[3], t.addonSilent);
      assert.equal(reasons[4], t.badAnswer);
      for (const reason of reasons) assert.doesNotMatch(reason, /\/api\//);
      assert.doesNotMatch(fillIn(t.unusable, { reason: reasons[0] }).join(''), /[{}]/);
      assert.doesNotMatch(fillIn(t.notStored, { reason: reasons[0] }).join(''), /[{}]/);
    });
  }

  it('the two variants differ in every text of the notice', () => {
    for (const group of ['away', 'action']) {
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
