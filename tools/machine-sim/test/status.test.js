'use strict';

const { describe, it, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { startSim, api, control, simState } = require('../lib/harness');

const DOCS = ['machine_status', 'statistics_job_info', 'statistics_project_info', 'statistics_session_info'];
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// What a reader of each mode's answer must see.
const MODES = {
  good: (r) => {
    assert.equal(r.status, 200);
    assert.ok(isObject(r.json.payload));
  },
  not_found: (r) => {
    assert.equal(r.status, 404);
    assert.ok(isObject(r.json.payload));
  },
  no_payload: (r) => {
    assert.equal(r.status, 200);
    assert.ok(isObject(r.json));
    assert.equal('payload' in r.json, false);
  },
  invalid_payload: (r) => {
    assert.equal(r.status, 200);
    assert.ok('payload' in r.json);
    assert.equal(isObject(r.json.payload), false);
  },
  not_json: (r) => {
    assert.ok(r.text.length > 0);
    assert.throws(() => JSON.parse(r.text));
  },
  empty: (r) => {
    assert.equal(r.text, '');
  },
};

describe('status document modes', () => {
  let sim;
  before(async () => {
    sim = await startSim(['--ping-ms', '0']);
  });
  after(() => sim.stop());
  beforeEach(() => control(sim, 'reset'));

  for (const doc of DOCS) {
    it(`${doc}: each mode answers as set and leaves the other documents good`, async () => {
      for (const [mode, expect] of Object.entries(MODES)) {
        assert.deepEqual(await control(sim, 'status', { doc, mode }), { doc, mode });
        const res = await api(sim, `query/${doc}`);
        try {
          expect(res);
        } catch (err) {
          err.message = `${doc} in mode ${mode}: ${err.message}`;
          throw err;
        }
        for (const other of DOCS.filter((d) => d !== doc)) MODES.good(await api(sim, `query/${other}`));
      }
    });
  }

  it('no_answer keeps the request open while the other documents answer', async () => {
    for (const doc of DOCS) {
      await control(sim, 'status', { doc, mode: 'no_answer' });
      const started = Date.now();
      await assert.rejects(
        fetch(`${sim.api}query/${doc}`, { signal: AbortSignal.timeout(300) }),
        (err) => err.name === 'TimeoutError' || err.name === 'AbortError',
      );
      assert.ok(Date.now() - started >= 250, `${doc} gave up too early`);
      const other = DOCS.find((d) => d !== doc);
      MODES.good(await api(sim, `query/${other}`));
      await control(sim, 'status', { doc, mode: 'good' });
      MODES.good(await api(sim, `query/${doc}`));
    }
    const state = await simState(sim);
    const asked = state.requests.filter((r) => r.url === '/api/v3/json/query/statistics_session_info');
    assert.ok(asked.length >= 2, 'requests that got no answer are still logged');
  });

  it('pinfo modes change only the project document', async () => {
    await control(sim, 'status', { doc: 'statistics_project_info', mode: 'no_pinfo' });
    const without = (await api(sim, 'query/statistics_project_info')).json.payload;
    assert.ok(isObject(without));
    assert.equal('pinfo' in without, false);
    await control(sim, 'status', { doc: 'statistics_project_info', mode: 'invalid_pinfo' });
    const invalid = (await api(sim, 'query/statistics_project_info')).json.payload;
    assert.ok(isObject(invalid) && 'pinfo' in invalid && !isObject(invalid.pinfo));
    await control(sim, 'status', { doc: 'statistics_project_info', mode: 'good' });
    assert.ok(isObject((await api(sim, 'query/statistics_project_info')).json.payload.pinfo));

    const res = await fetch(`${sim.base}/sim/status`, {
      method: 'POST',
      body: JSON.stringify({ doc: 'statistics_job_info', mode: 'no_pinfo' }),
    });
    assert.equal(res.status, 400);
  });

  it('refuses unknown documents and modes, and reset brings every document back', async () => {
    for (const body of [{ doc: 'machine_info', mode: 'good' }, { doc: 'machine_status', mode: 'broken' }, { doc: 'machine_status' }, 'x']) {
      const res = await fetch(`${sim.base}/sim/status`, {
        method: 'POST',
        body: typeof body === 'string' ? body : JSON.stringify(body),
      });
      assert.equal(res.status, 400, JSON.stringify(body));
      assert.equal(typeof (await res.json()).error, 'string');
    }
    for (const doc of DOCS) await control(sim, 'status', { doc, mode: 'no_payload' });
    await control(sim, 'reset');
    for (const doc of DOCS) MODES.good(await api(sim, `query/${doc}`));
  });
});
