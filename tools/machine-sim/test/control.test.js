'use strict';

const { describe, it, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { startSim, api, control, simState, postJson } = require('../lib/harness');

function rawExchange(port, text) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let got = '';
    socket.setTimeout(3000, () => socket.destroy(new Error('raw exchange timed out')));
    socket.on('data', (d) => {
      got += d;
    });
    socket.on('close', () => resolve(got));
    socket.on('error', reject);
    socket.end(text);
  });
}

describe('control interface', () => {
  let sim;
  before(async () => {
    sim = await startSim(['--ping-ms', '0']);
  });
  after(() => sim.stop());
  beforeEach(() => control(sim, 'reset'));

  it('logs forwarded API requests with method, url, headers and body', async () => {
    const url = 'query/statistics_jobs?callback=cb_1&start=2026-12-08T04%3A16%3A32.000&stop=2026-12-15T04%3A16%3A32.000&_=17';
    await api(sim, url, { headers: { 'X-Requested-With': 'XMLHttpRequest', Accept: 'text/javascript, */*; q=0.01' } });
    await postJson(sim, 'other/options_s', { machine_speed: '1' });
    await fetch(`${sim.base}/sim/state`);

    const { requests } = await simState(sim);
    assert.equal(requests.length, 2, 'control calls must not be logged');
    const [get, post] = requests;
    assert.equal(get.method, 'GET');
    assert.equal(get.url, `/api/v3/json/${url}`);
    assert.equal(get.headers['x-requested-with'], 'XMLHttpRequest');
    assert.equal(get.body, '');
    assert.equal(post.method, 'POST');
    assert.equal(post.headers['content-type'], 'application/json;charset=utf-8');
    assert.deepEqual(JSON.parse(post.body), { machine_speed: '1' });
  });

  it('keeps only the last 50 requests', async () => {
    for (let i = 0; i < 55; i++) await api(sim, `option/machine_io?n=${i}`);
    const { requests } = await simState(sim);
    assert.equal(requests.length, 50);
    assert.equal(requests[0].url, '/api/v3/json/option/machine_io?n=5');
    assert.equal(requests[49].url, '/api/v3/json/option/machine_io?n=54');
  });

  it('http-mode off cuts API connections but keeps the control interface', async () => {
    await control(sim, 'http-mode', { mode: 'off' });
    await assert.rejects(fetch(`${sim.api}query/machine_status`, { signal: AbortSignal.timeout(3000) }), TypeError);
    assert.equal((await simState(sim)).http_mode, 'off');
    await control(sim, 'http-mode', { mode: 'normal' });
    assert.equal((await api(sim, 'query/machine_status')).status, 200);
  });

  it('answers bad control calls with JSON errors', async () => {
    const cases = [
      ['POST', '/sim/nothing', undefined, 404],
      ['GET', '/sim/event', undefined, 405],
      ['POST', '/sim/state', undefined, 405],
      ['POST', '/sim/http-mode', '{"mode":"sideways"}', 400],
      ['POST', '/sim/model', '{"model":17}', 400],
      ['POST', '/sim/model', '{}', 400],
      ['POST', '/sim/configs', '["ele"]', 400],
      ['POST', '/sim/close?code=99', undefined, 400],
    ];
    for (const [method, path, body, status] of cases) {
      const res = await fetch(sim.base + path, { method, body });
      assert.equal(res.status, status, `${method} ${path}`);
      assert.equal(typeof (await res.json()).error, 'string', `${method} ${path}`);
    }
  });

  it('survives malformed HTTP and keeps serving', async () => {
    const garbage = await rawExchange(sim.port, 'NOT HTTP AT ALL\r\n\r\n');
    assert.match(garbage, /^HTTP\/1\.1 400/);
    const badTarget = await rawExchange(sim.port, 'GET http://[::1 HTTP/1.1\r\nHost: x\r\n\r\n');
    assert.match(badTarget, /^HTTP\/1\.1 400/);
    const bigSim = await fetch(`${sim.base}/sim/event`, { method: 'POST', body: 'x'.repeat(1024 * 1024 + 1) });
    assert.equal(bigSim.status, 413);
    assert.equal((await api(sim, 'option/machine_io')).status, 200);
  });

  it('serves the machine_io option as a medium pair that follows stored options', async () => {
    await postJson(sim, 'other/options_s', { machine_io: 'TubeIn-to-TapeOut' });
    assert.deepEqual((await api(sim, 'option/machine_io')).json, { value: 'TubeIn-to-TapeOut' });
    await control(sim, 'reset');
    assert.notEqual((await api(sim, 'option/machine_io')).json.value, 'TubeIn-to-TapeOut');
  });
});
