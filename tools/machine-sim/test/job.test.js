'use strict';

const { describe, it, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { startSim, api, control } = require('../lib/harness');

async function currentJob(sim) {
  const res = await api(sim, 'query/statistics_job_info');
  assert.equal(res.status, 200);
  return res.json.payload;
}

// The job page's record: the job with details from the project, plus `display`.
function pageRecord(job, edits) {
  const record = {
    fail: job.fail,
    jinfo: { device_name: 'NX25Q128JV', checksum: '0x1234ABCD', user_name: 'operator', machine_name: 'SOIC8', model_name: 'a.prj' },
    name: job.name,
    pass: job.pass,
    qty: { ...job.qty },
    rowid: job.rowid,
    start_at: job.start_at,
    stop_at: job.stop_at,
    ts: job.ts,
    used: job.used,
  };
  return { ...record, ...edits, display: JSON.parse(JSON.stringify(record)) };
}

function rawMultipart(boundary, parts, { close = true } = {}) {
  let text = 'preamble that readers must skip\r\n';
  for (const [name, value] of parts) {
    text += `--${boundary}\r\nContent-Disposition: form-data; name="${name}"\r\n\r\n${value}\r\n`;
  }
  if (close) text += `--${boundary}--\r\n`;
  return text;
}

function postForm(sim, body, contentType) {
  return api(sim, 'action/job_fill_info', { method: 'POST', headers: { 'Content-Type': contentType }, body });
}

describe('job_fill_info', () => {
  let sim;
  before(async () => {
    sim = await startSim(['--ping-ms', '0']);
  });
  after(() => sim.stop());
  beforeEach(() => control(sim, 'reset'));

  it('stores name, quantity and operator sent as a browser form', async () => {
    const job = await currentJob(sim);
    const edits = {
      name: 'lot 42 — night shift',
      qty: { qty: 750, ctrl: job.qty.ctrl === 2 ? 0 : 2 },
      jinfo: { device_name: 'RV32G071K8', checksum: '0xCAFE0001', user_name: 'k.ito', machine_name: 'LQFP32', model_name: 'rv.prj' },
    };
    const form = new FormData();
    form.append('js', JSON.stringify(pageRecord(job, edits)));
    const res = await api(sim, 'action/job_fill_info', { method: 'POST', body: form });
    assert.equal(res.status, 200);
    assert.equal(typeof res.json, 'object');

    const stored = await currentJob(sim);
    assert.equal(stored.rowid, job.rowid);
    assert.equal(stored.name, edits.name);
    assert.deepEqual(stored.qty, edits.qty);
    assert.deepEqual(stored.jinfo, edits.jinfo);
    // Counters belong to the machine, not to the form.
    assert.deepEqual([stored.pass, stored.fail, stored.used], [job.pass, job.fail, job.used]);

    const session = (await api(sim, 'query/statistics_session_info')).json.payload;
    assert.equal(session.job.name, edits.name);
    const jobs = (await api(sim, 'query/statistics_jobs')).json.payload;
    assert.equal(jobs.find((j) => j.rowid === job.rowid).name, edits.name);
  });

  it('reads a hand-made form with a quoted boundary, a preamble and extra fields', async () => {
    const job = await currentJob(sim);
    const boundary = "x'()+_,-./:=? 9";
    const js = JSON.stringify(pageRecord(job, { name: 'quoted', qty: { qty: 12, ctrl: 2 } }));
    const body = rawMultipart(boundary, [['other', 'ignored'], ['js', js]]);
    const res = await postForm(sim, body, `multipart/form-data; boundary="${boundary}"`);
    assert.equal(res.status, 200, res.text);
    const stored = await currentJob(sim);
    assert.equal(stored.name, 'quoted');
    assert.deepEqual(stored.qty, { qty: 12, ctrl: 2 });
  });

  it('stores a quantity that is not a number as no target', async () => {
    const job = await currentJob(sim);
    const form = new FormData();
    form.append('js', JSON.stringify(pageRecord(job, { qty: { qty: null, ctrl: 0 } })));
    const res = await api(sim, 'action/job_fill_info', { method: 'POST', body: form });
    assert.equal(res.status, 200);
    assert.deepEqual((await currentJob(sim)).qty, { qty: 0, ctrl: 0 });
  });

  const B = 'b0undary';
  const goodJs = JSON.stringify({ name: 'never stored', qty: { qty: 5, ctrl: 2 } });
  const malformed = [
    { name: 'JSON instead of a form', type: 'application/json', body: JSON.stringify({ js: goodJs }) },
    { name: 'form without a boundary', type: 'multipart/form-data', body: rawMultipart(B, [['js', goodJs]]) },
    { name: 'boundary not in the body', type: 'multipart/form-data; boundary=other', body: rawMultipart(B, [['js', goodJs]]) },
    { name: 'no closing boundary', type: `multipart/form-data; boundary=${B}`, body: rawMultipart(B, [['js', goodJs]], { close: false }) },
    { name: 'no js field', type: `multipart/form-data; boundary=${B}`, body: rawMultipart(B, [['json', goodJs]]) },
    { name: 'js is not JSON', type: `multipart/form-data; boundary=${B}`, body: rawMultipart(B, [['js', '{name: 1']]) },
    { name: 'js is an array', type: `multipart/form-data; boundary=${B}`, body: rawMultipart(B, [['js', '[1]']]) },
    { name: 'name is a number', type: `multipart/form-data; boundary=${B}`, body: rawMultipart(B, [['js', '{"name":7}']]) },
    { name: 'qty is text', type: `multipart/form-data; boundary=${B}`, body: rawMultipart(B, [['js', '{"qty":{"qty":"5","ctrl":2}}']]) },
    { name: 'user_name is a number', type: `multipart/form-data; boundary=${B}`, body: rawMultipart(B, [['js', '{"name":"n","jinfo":{"user_name":3}}']]) },
  ];

  it('answers malformed requests with 400 and a JSON error, storing nothing', async () => {
    const before = await currentJob(sim);
    for (const c of malformed) {
      const res = await postForm(sim, c.body, c.type);
      assert.equal(res.status, 400, `${c.name}: ${res.text}`);
      assert.match(res.type, /^application\/json/, c.name);
      assert.equal(typeof res.json.error, 'string', c.name);
    }
    assert.deepEqual(await currentJob(sim), before);
  });

  it('refuses a body over 1 MiB with 413', async () => {
    const big = rawMultipart(B, [['js', JSON.stringify({ name: 'x'.repeat(1024 * 1024 + 10) })]]);
    const res = await postForm(sim, big, `multipart/form-data; boundary=${B}`);
    assert.equal(res.status, 413);
    assert.equal(typeof res.json.error, 'string');
    assert.notEqual((await currentJob(sim)).name.length, 1024 * 1024 + 10);
  });
});

describe('the current job changed by the machine\'s own work (/sim/job)', () => {
  let sim;
  before(async () => {
    sim = await startSim(['--ping-ms', '0']);
  });
  after(() => sim.stop());
  beforeEach(() => control(sim, 'reset'));

  const payload = async (path) => (await api(sim, path)).json.payload;

  it('new totals and a name: the job, its project and session, the period totals and the mileage count them', async () => {
    const job = await currentJob(sim);
    const project = await payload('query/statistics_project_info');
    const session = await payload('query/statistics_session_info');
    const day = (await payload('query/statistics_info')).day;
    const mileage = (await payload('query/machine_info')).mileage.xy;
    const next = { pass: job.pass + 25, fail: job.fail + 2, used: job.used + 60, name: 'lot 7' };
    const answer = await control(sim, 'job', next);
    assert.deepEqual([answer.pass, answer.fail, answer.used, answer.name, answer.rowid], [next.pass, next.fail, next.used, 'lot 7', job.rowid]);

    assert.deepEqual(await currentJob(sim), answer);
    const projectNow = await payload('query/statistics_project_info');
    const sessionNow = await payload('query/statistics_session_info');
    assert.deepEqual([projectNow.pass - project.pass, projectNow.fail - project.fail, projectNow.used - project.used], [25, 2, 60]);
    assert.deepEqual([sessionNow.pass - session.pass, sessionNow.fail - session.fail], [25, 2]);
    const dayNow = (await payload('query/statistics_info')).day;
    assert.deepEqual([dayNow.pass - day.pass, dayNow.fail - day.fail], [25, 2]);
    assert.equal((await payload('query/machine_info')).mileage.xy - mileage, 27 * 612);
    const listed = (await api(sim, 'query/statistics_jobs')).json.payload.find((j) => j.rowid === job.rowid);
    assert.deepEqual([listed.pass, listed.name], [next.pass, 'lot 7']);
  });

  it('only the members given change', async () => {
    const job = await currentJob(sim);
    await control(sim, 'job', { fail: job.fail + 1 });
    const now = await currentJob(sim);
    assert.deepEqual([now.pass, now.fail, now.used, now.name], [job.pass, job.fail + 1, job.used, job.name]);
  });

  // each with a right count beside the wrong member, which must not be taken either
  const wrong = [
    ['a count that is not whole', (job) => ({ pass: job.pass + 5, fail: 1.5 })],
    ['a count below 0', (job) => ({ pass: job.pass + 5, fail: -1 })],
    ['a count as text', (job) => ({ pass: job.pass + 5, used: '60' })],
    ['a name that is not text', (job) => ({ pass: job.pass + 5, name: 7 })],
    ['a body that is not an object', () => [1, 2]],
  ];
  for (const [what, body] of wrong) {
    it(`${what}: 400, and nothing changed`, async () => {
      const job = await currentJob(sim);
      await assert.rejects(control(sim, 'job', body(job)), /answered 400/);
      assert.deepEqual(await currentJob(sim), job);
    });
  }
});
