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

  it('holds back every kind of API answer: JSON, script style, POST, an error', async () => {
    const calls = [
      ['GET', () => api(sim, 'query/machine_info'), 200],
      ['script style', () => api(sim, 'option/machine_io?callback=cb_1&_=2'), 200],
      ['POST', () => postJson(sim, 'other/options_with', ['machine_io']), 200],
      ['unknown path', () => api(sim, 'query/nothing'), 404],
      ['bad callback', () => api(sim, 'option/machine_io?callback=1x'), 400],
    ];
    for (const [what, call, status] of calls) {
      const { ms, answer } = await timed(call);
      assert.equal(answer.status, status, what);
      // timers may fire a hair early against this clock
      assert.ok(ms >= DELAY - 5, `${what} answered after ${ms.toFixed(1)} ms`);
    }
    const { answer } = await timed(() => api(sim, 'option/machine_io?callback=cb_1&_=2'));
    assert.match(answer.text, /^cb_1\(\{"value":"[^"]+"\}\);$/);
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
    assert.equal((await out).status, 200);
  });

  it('holds calls side by side, not one after another', async () => {
    const [a, b, c] = await Promise.all([
      timed(() => api(sim, 'query/machine_info')),
      timed(() => api(sim, 'query/statistics_job_info')),
      timed(() => api(sim, 'query/statistics_project_info')),
    ]);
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
