'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { startSim, api } = require('../lib/harness');

const DAY_MS = 86400000;

// The dashboard's request form: local time, milliseconds, no zone.
function dashboardTime(ms) {
  const d = new Date(ms);
  const p = (n, w = 2) => String(n).padStart(w, '0');
  return (
    `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T` +
    `${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}.${p(d.getMilliseconds(), 3)}`
  );
}

// Record times are local and zone-less, so they read back as local time.
const localMs = (text) => {
  const [date, time] = text.split('T');
  const [y, mo, d] = date.split('-').map(Number);
  const [h, mi, s] = time.split(':').map(Number);
  return new Date(y, mo - 1, d, h, mi, s).getTime();
};

async function list(sim, kind, bounds = {}) {
  const params = new URLSearchParams();
  if (bounds.start !== undefined) params.set('start', bounds.start);
  if (bounds.stop !== undefined) params.set('stop', bounds.stop);
  params.set('_', '1');
  return api(sim, `query/statistics_${kind}?${params}`);
}

describe('statistics history', () => {
  let sim;
  const all = {};
  before(async () => {
    sim = await startSim(['--ping-ms', '0']);
    for (const kind of ['jobs', 'projects', 'sessions']) {
      const res = await list(sim, kind);
      assert.equal(res.status, 200);
      all[kind] = res.json.payload;
    }
  });
  after(() => sim.stop());

  it('covers about two months up to now, in start order, with unique ids', () => {
    const now = Date.now();
    for (const kind of ['jobs', 'projects', 'sessions']) {
      const records = all[kind];
      assert.ok(records.length >= 20, `${kind}: only ${records.length} records`);
      const starts = records.map((r) => localMs(r.start_at));
      assert.ok(now - starts[0] > 45 * DAY_MS, `${kind}: oldest record is too recent`);
      assert.ok(now - starts[0] < 62 * DAY_MS, `${kind}: oldest record is too old`);
      assert.ok(starts.every((t, i) => i === 0 || t >= starts[i - 1]), `${kind}: not in start order`);
      assert.ok(starts.every((t) => t <= now), `${kind}: record in the future`);
      assert.equal(new Set(records.map((r) => r.rowid)).size, records.length, `${kind}: duplicate rowid`);
      for (const r of records) {
        assert.ok(localMs(r.stop_at) >= localMs(r.start_at), `${kind} ${r.rowid}: stops before it starts`);
        assert.equal(typeof r.qty.qty, 'number');
        assert.ok([0, 2].includes(r.qty.ctrl));
      }
    }
  });

  it('keeps project and session records consistent with their jobs', () => {
    const jobsById = new Map(all.jobs.map((j) => [j.rowid, j]));
    for (const s of all.sessions) {
      if (s.job === null) {
        assert.equal(s.project, null, `session ${s.rowid} has a project but no job`);
        assert.equal(s.pass + s.fail, 0);
        continue;
      }
      assert.deepEqual(s.job, jobsById.get(s.job.rowid), `session ${s.rowid}: job differs from the job list`);
      assert.ok(s.pass >= s.job.pass);
    }
    for (const p of all.projects) {
      assert.ok(p.pinfo === null || typeof p.pinfo.barcode === 'string');
      assert.ok(p.used > 0);
    }
  });

  // Each case picks a window by index into the full list and the expected
  // records follow from the start times alone.
  const windows = [
    { name: 'both bounds', start: (r) => r[3].start_at, stop: (r) => r[8].start_at },
    { name: 'start only', start: (r) => r[r.length - 4].start_at },
    { name: 'stop only', stop: (r) => r[5].start_at },
    { name: 'one second after a start excludes it', start: (r) => r[2].start_at, startShift: 1000, stop: (r) => r[6].start_at },
    { name: 'stop before start gives nothing', start: (r) => r[8].start_at, stop: (r) => r[3].start_at },
  ];

  for (const kind of ['jobs', 'projects', 'sessions']) {
    for (const w of windows) {
      it(`${kind}: ${w.name}`, async () => {
        const records = all[kind];
        const startMs = w.start ? localMs(w.start(records)) + (w.startShift || 0) : -Infinity;
        const stopMs = w.stop ? localMs(w.stop(records)) : Infinity;
        const bounds = {};
        if (w.start) bounds.start = dashboardTime(startMs);
        if (w.stop) bounds.stop = dashboardTime(stopMs);
        const res = await list(sim, kind, bounds);
        assert.equal(res.status, 200);
        const expected = records.filter((r) => localMs(r.start_at) >= startMs && localMs(r.start_at) <= stopMs);
        assert.deepEqual(
          res.json.payload.map((r) => r.rowid),
          expected.map((r) => r.rowid),
        );
        if (w.name.startsWith('stop before')) assert.equal(res.json.payload.length, 0);
        else assert.ok(res.json.payload.length > 0, 'window should not be empty');
      });
    }
  }

  it('treats empty bounds as open and rejects dates it cannot read', async () => {
    const open = await list(sim, 'jobs', { start: '', stop: '' });
    assert.equal(open.json.payload.length, all.jobs.length);
    for (const bad of ['yesterday', '2026-13-01T00:00:00.000', '2026-02-30T10:00:00.000', '2026-12-15T25:00:00.000']) {
      const res = await list(sim, 'sessions', { start: bad });
      assert.equal(res.status, 400, bad);
      assert.match(res.json.error, /start/);
    }
    const badStop = await list(sim, 'projects', { stop: '15/12/2026' });
    assert.equal(badStop.status, 400);
  });

  it('period totals add up the jobs started since each cut', async () => {
    const res = await api(sim, 'query/statistics_info');
    const totals = res.json.payload;
    for (const period of ['year', 'month', 'week', 'day']) {
      const t = totals[period];
      const cut = localMs(t.cut);
      const since = all.jobs.filter((j) => localMs(j.start_at) >= cut);
      const sum = (k) => since.reduce((n, j) => n + j[k], 0);
      assert.deepEqual([t.pass, t.fail, t.used], [sum('pass'), sum('fail'), sum('used')], period);
    }
    const now = new Date();
    assert.equal(localMs(totals.day.cut), new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime());
    assert.equal(localMs(totals.year.cut), new Date(now.getFullYear(), 0, 1).getTime());
    assert.equal(new Date(localMs(totals.week.cut)).getDay(), 1, 'weeks start on Monday');
    // The running job started two hours ago, so just after midnight (or on 1 January) it belongs to
    // yesterday's periods; every period whose cut it follows must count it.
    const running = all.jobs[all.jobs.length - 1];
    assert.ok(running.pass > 0);
    const counted = ['year', 'month', 'week', 'day'].filter((p) => localMs(running.start_at) >= localMs(totals[p].cut));
    for (const period of counted) assert.ok(totals[period].pass >= running.pass, `${period} counts the running job`);
  });

  it('reports machine facts with an operator and a mileage in millimetres', async () => {
    const res = await api(sim, 'query/machine_info');
    const { user, mileage } = res.json.payload;
    assert.equal(typeof user, 'string');
    assert.ok(user.length > 0);
    assert.ok(Number.isFinite(mileage.xy) && mileage.xy > 1e6);
  });

  it('serves the current records as status documents', async () => {
    const job = (await api(sim, 'query/statistics_job_info')).json.payload;
    const project = (await api(sim, 'query/statistics_project_info')).json.payload;
    const session = (await api(sim, 'query/statistics_session_info')).json.payload;
    assert.deepEqual(job, all.jobs[all.jobs.length - 1]);
    assert.deepEqual(project, all.projects[all.projects.length - 1]);
    assert.equal(session.rowid, all.sessions[all.sessions.length - 1].rowid);
    assert.deepEqual(session.job, job);
    assert.equal(typeof project.pinfo, 'object');
    assert.notEqual(project.pinfo, null);
  });

  it('tells the same story for the same seed and another for a different one', async () => {
    const same = await startSim(['--ping-ms', '0', '--seed', '1']);
    const other = await startSim(['--ping-ms', '0', '--seed', '2']);
    try {
      // The running job grows with time, so it is left out.
      const shape = (jobs) => jobs.slice(0, -1).map((j) => [j.name, j.qty.qty, j.pass, j.fail]);
      const a = (await list(same, 'jobs')).json.payload;
      const b = (await list(other, 'jobs')).json.payload;
      assert.deepEqual(shape(a), shape(all.jobs));
      assert.notDeepEqual(shape(b), shape(all.jobs));
    } finally {
      await Promise.all([same.stop(), other.stop()]);
    }
  });
});
