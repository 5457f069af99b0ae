'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const vm = require('node:vm');
const { startSim, api } = require('../lib/harness');

// Runs a script answer the way a page would and returns the calls made to `name`.
function runScript(body, name) {
  const calls = [];
  const sandbox = {};
  const parts = name.split('.');
  let holder = sandbox;
  for (const p of parts.slice(0, -1)) holder = holder[p] = {};
  holder[parts[parts.length - 1]] = (...args) => calls.push(JSON.parse(JSON.stringify(args)));
  vm.runInNewContext(body, sandbox, { timeout: 1000 });
  return calls;
}

describe('script-style answers', () => {
  let sim;
  before(async () => {
    sim = await startSim(['--ping-ms', '0']);
  });
  after(() => sim.stop());

  const range = 'start=2020-01-01T00%3A00%3A00.000&stop=2099-01-01T00%3A00%3A00.000';
  const endpoints = [
    ['option/machine_io', ''],
    ['query/help_about', ''],
    ['query/machine_info', ''],
    ['query/statistics_info', ''],
    ['query/statistics_jobs', range],
    ['query/statistics_projects', range],
    ['query/statistics_sessions', range],
    ['query/statistics_job_info', ''],
    ['other/configs', ''],
  ];

  for (const [route, params] of endpoints) {
    it(`${route} calls the callback with the same answer as plain JSON`, async () => {
      const plain = await api(sim, params ? `${route}?${params}` : route);
      assert.equal(plain.status, 200);
      assert.match(plain.type, /^application\/json/);

      const cb = 'jQuery1910_17000000001';
      const query = `callback=${cb}${params ? `&${params}` : ''}&_=1700000000123`;
      const script = await api(sim, `${route}?${query}`);
      assert.equal(script.status, 200);
      assert.match(script.type, /^application\/javascript/);
      assert.equal(script.json, undefined, 'a script answer must not be bare JSON');
      const calls = runScript(script.text, cb);
      assert.equal(calls.length, 1);
      assert.equal(calls[0].length, 1);
      assert.deepEqual(calls[0][0], plain.json);
    });
  }

  it('accepts dotted and $-names and rejects anything that is not an identifier path', async () => {
    for (const name of ['$cb', '_x.y$z', 'ns.inner.fn1']) {
      const res = await api(sim, `option/machine_io?callback=${encodeURIComponent(name)}`);
      assert.equal(res.status, 200, name);
      const calls = runScript(res.text, name);
      assert.equal(calls.length, 1, name);
      assert.equal(typeof calls[0][0].value, 'string', name);
    }
    for (const name of ['', '1abc', 'a-b', 'alert(1)//', 'a b', 'x;y']) {
      const res = await api(sim, `option/machine_io?callback=${encodeURIComponent(name)}`);
      assert.equal(res.status, 400, JSON.stringify(name));
      assert.equal(typeof res.json.error, 'string');
    }
  });

  it('answers unknown API paths with 404 and a JSON body', async () => {
    for (const route of ['query/nothing_here', 'other', 'v9/json/query/machine_info']) {
      const res = await api(sim, route);
      assert.equal(res.status, 404, route);
      assert.equal(typeof res.json.error, 'string', route);
    }
    const wrong = await api(sim, '../v2/json/query/help_about');
    assert.equal(wrong.status, 404);
  });

  it('refuses a method an endpoint does not serve', async () => {
    const res = await api(sim, 'action/job_fill_info');
    assert.equal(res.status, 405);
    assert.deepEqual(res.json.allow, ['POST']);
  });
});
