'use strict';

// --delay-ms: every API answer is held back, as by a machine busy with its work, while
// the control interface still answers at once.
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { performance } = require('node:perf_hooks');
const { startSim, api, postJson, simState } = require('../lib/harness');
const { parseArgs } = require('../sim');

const DELAY = 600;

// The time from sending to the whole answer, with the answer.
async function timed(call) {
  const t0 = performance.now();
  const answer = await call();
  return { ms: performance.now() - t0, end: performance.now(), answer };
}

describe('--delay-ms', () => {
  let sim;
  before(async () => {
    sim = await startSim(['--ping-ms', '0', '--delay-ms', String(DELAY)]);
  });
  after(() => sim.stop());

  // Each call with what its answer must hold: a held answer counts only when it is the
  // machine's own (a quick empty or failed one must not pass for it).
  it('holds back every kind of API answer: JSON, script style, POST, an error', async () => {
    const calls = [
      ['GET', () => api(sim, 'query/machine_info'), 200, (a) => assert.equal(a.json.payload.model, 'vantrel/tk50')],
      ['script style', () => api(sim, 'option/machine_io?callback=cb_1&_=2'), 200, (a) => assert.equal(a.text, 'cb_1({"value":"Tray-to-Tray"});')],
      ['POST', () => postJson(sim, 'other/options_with', ['machine_io']), 200, (a) => assert.deepEqual(a.json, { machine_io: 'Tray-to-Tray' })],
      ['unknown path', () => api(sim, 'query/nothing'), 404, (a) => assert.equal(a.json.error, 'no such endpoint')],
      ['bad callback', () => api(sim, 'option/machine_io?callback=1x'), 400, (a) => assert.match(a.json.error, /callback/)],
    ];
    for (const [what, call, status, holds] of calls) {
      const { ms, answer } = await timed(call);
      assert.equal(answer.status, status, what);
      holds(answer);
      // timers may fire a hair early against this clock
      assert.ok(ms >= DELAY - 5, `${what} answered after ${ms.toFixed(1)} ms`);
    }
  });

  it('logs a call when it arrives and answers the control interface while the call waits', async () => {
    let settled = false;
    const out = api(sim, 'query/help_about?mark=waiting').then((a) => {
      settled = true;
      return a;
    });
    let state;
    for (let i = 0; i < 100; i++) {
      state = await simState(sim);
      if (state.requests.some((r) => r.url.endsWith('mark=waiting'))) break;
    }
    assert.ok(state.requests.some((r) => r.url.endsWith('mark=waiting')), 'the call was not logged');
    assert.equal(settled, false, 'the control interface waited for the held answer');
    const held = await out;
    assert.equal(held.status, 200);
    assert.equal(held.json.payload.Serial, 'VT-00417');
  });

  it('holds calls side by side, not one after another', async () => {
    const answers = await Promise.all([
      timed(() => api(sim, 'query/machine_info')),
      timed(() => api(sim, 'query/help_about')),
      timed(() => postJson(sim, 'other/options_with', ['machine_io'])),
    ]);
    const [a, b, c] = answers;
    // Three held answers of the machine's own first: answers that came at once, or empty,
    // would end together without anything held.
    assert.deepEqual(answers.map((x) => x.answer.status), [200, 200, 200]);
    assert.equal(a.answer.json.payload.model, 'vantrel/tk50');
    assert.equal(b.answer.json.payload.Serial, 'VT-00417');
    assert.deepEqual(c.answer.json, { machine_io: 'Tray-to-Tray' });
    for (const { ms } of answers) assert.ok(ms >= DELAY - 5, `answered after ${ms.toFixed(1)} ms`);
    const ends = [a.end, b.end, c.end];
    // one after another, the last would come at least two delays after the first
    assert.ok(Math.max(...ends) - Math.min(...ends) < DELAY, `answers spread over ${(Math.max(...ends) - Math.min(...ends)).toFixed(0)} ms`);
  });
});

describe('--delay-ms on the command line', () => {
  const cases = [
    [[], 0],
    [['--delay-ms', '50'], 50],
    [['--delay-ms=0'], 0],
  ];
  for (const [argv, ms] of cases) {
    it(`${JSON.stringify(argv)} waits ${ms} ms`, () => assert.equal(parseArgs(argv).delayMs, ms));
  }
  for (const argv of [['--delay-ms'], ['--delay-ms', '-5'], ['--delay-ms', '1.5'], ['--delay-ms', 'x'], ['--delay-ms', '600001']]) {
    it(`refuses ${JSON.stringify(argv)}`, () => assert.throws(() => parseArgs(argv), /--delay-ms/));
  }
});
