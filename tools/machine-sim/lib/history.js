'use strict';

// Production history of the simulated machine. Everything is derived from a
// seed and an anchor time so two runs with the same seed tell the same story,
// which keeps test expectations about counts and names stable.

const HOUR_MS = 3600 * 1000;
const MINUTE_MS = 60 * 1000;

function mulberry32(seed) {
  let a = seed >>> 0;
  return function next() {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const pad = (n, width = 2) => String(n).padStart(width, '0');

// Local wall-clock time, the way the machine's own database writes it.
function formatLocal(ms, withMillis = false) {
  const d = new Date(ms);
  const base =
    `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}` +
    `T${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
  return withMillis ? `${base}.${pad(d.getMilliseconds(), 3)}` : base;
}

const DATE_TIME_RE =
  /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?)?(Z|[+-]\d{2}:?\d{2})?$/;

// Accepts the dashboard's zone-less local form (2026-12-15T04:16:32.000) and,
// for convenience, a date alone or a value with an explicit offset.
// Returns epoch milliseconds or NaN.
function parseDateTime(text) {
  const m = DATE_TIME_RE.exec(String(text).trim());
  if (!m) return NaN;
  const [, y, mo, d, h = '0', mi = '0', s = '0', frac = '0', zone] = m;
  const parts = [+y, +mo - 1, +d, +h, +mi, +s, +frac.padEnd(3, '0').slice(0, 3)];
  if (parts[1] > 11 || parts[2] < 1 || parts[3] > 23 || parts[4] > 59 || parts[5] > 59) return NaN;
  let ms;
  if (zone) {
    const iso =
      `${y}-${mo}-${d}T${pad(+h)}:${pad(+mi)}:${pad(+s)}.${pad(parts[6], 3)}` +
      (zone === 'Z' ? 'Z' : zone.replace(/^([+-]\d{2}):?(\d{2})$/, '$1:$2'));
    ms = Date.parse(iso);
    if (Number.isNaN(ms)) return NaN;
    const check = new Date(Date.UTC(parts[0], parts[1], parts[2]));
    if (check.getUTCDate() !== parts[2]) return NaN;
    return ms;
  }
  const local = new Date(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6]);
  // Rejects days that roll over into the next month, such as 02-30.
  if (local.getDate() !== parts[2] || local.getMonth() !== parts[1]) return NaN;
  return local.getTime();
}

const DEVICES = [
  { device: 'NX25Q128JV', vendor: 'Norvex', name: 'SOIC8-208mil' },
  { device: 'NX25L6433', vendor: 'Norvex', name: 'WSON8-6x5' },
  { device: 'KL24C256', vendor: 'Kelmar', name: 'SOIC8-150mil' },
  { device: 'RV32F407VG', vendor: 'Rivasemi', name: 'LQFP100' },
  { device: 'RV32G071K8', vendor: 'Rivasemi', name: 'LQFP32' },
  { device: 'TQ29F512', vendor: 'Tequan', name: 'TSOP48' },
  { device: 'HM8EMMC16', vendor: 'Hamar', name: 'BGA153' },
];

const OPERATORS = ['li.wei', 'm.chen', 'j.novak', 'operator'];

// Records carry their start time for filtering without it showing in JSON.
function stamp(record, ms) {
  Object.defineProperty(record, 'startMs', { value: ms, enumerable: false, writable: true });
  return record;
}

function generateHistory({ seed = 1, now = Date.now(), days = 60 } = {}) {
  const rng = mulberry32(seed);
  const int = (lo, hi) => lo + Math.floor(rng() * (hi - lo + 1));
  const pick = (list) => list[Math.floor(rng() * list.length)];
  const hex = (digits) => {
    let out = '';
    for (let i = 0; i < digits; i++) out += '0123456789ABCDEF'[int(0, 15)];
    return out;
  };

  const jobs = [];
  const projects = [];
  const sessions = [];

  function makeProject(startMs) {
    const dev = pick(DEVICES);
    const file = `${dev.device.toLowerCase()}_${int(100, 999)}.prj`;
    const barcode = rng() < 0.6 ? `C:\\jobs\\${dev.vendor.toLowerCase()}\\${file}` : `/home/operator/jobs/${file}`;
    const project = stamp(
      {
        rowid: projects.length + 1,
        name: `${dev.device}_L${int(1000, 9999)}`,
        qty: { qty: 0, ctrl: 2 },
        pass: 0,
        fail: 0,
        used: 0,
        start_at: formatLocal(startMs),
        stop_at: formatLocal(startMs),
        // A project loaded without its package file has no details.
        pinfo:
          rng() < 0.1
            ? null
            : { device: dev.device, vendor: dev.vendor, name: dev.name, checksum: `0x${hex(8)}`, barcode },
      },
      startMs,
    );
    projects.push(project);
    return project;
  }

  // One job from startMs; `untilMs` cuts a job that is still running.
  function makeJob(startMs, project, untilMs, targets = [200, 500, 1000, 1500]) {
    const target = pick(targets);
    const ctrl = rng() < 0.7 ? 2 : 0;
    const uph = int(700, 1100);
    let parts = rng() < 0.15 ? int(Math.floor(target * 0.2), Math.floor(target * 0.9)) : target;
    const failRate = rng() * 0.03;
    let fail = Math.round(parts * failRate);
    let pass = ctrl === 2 ? parts - fail : parts;
    let used = Math.round(((pass + fail) * 3600) / uph);
    if (untilMs !== undefined) {
      used = Math.max(60, Math.floor((untilMs - startMs) / 1000));
      parts = Math.min(target - 1, Math.floor((used * uph) / 3600));
      fail = Math.round(parts * failRate);
      pass = parts - fail;
    }
    const pinfo = project && project.pinfo;
    const job = stamp(
      {
        rowid: jobs.length + 1,
        name: `job-${pad(jobs.length + 1, 4)}`,
        qty: { qty: target, ctrl },
        pass,
        fail,
        used,
        start_at: formatLocal(startMs),
        stop_at: formatLocal(startMs + used * 1000),
        ts: Math.floor((startMs + used * 1000) / 1000),
        // The running job's details are filled in from the job page.
        jinfo:
          rng() < 0.1 || untilMs !== undefined
            ? null
            : {
                user_name: pick(OPERATORS),
                device_name: pinfo ? pinfo.device : '',
                checksum: pinfo ? pinfo.checksum : '',
                machine_name: pinfo ? pinfo.name : '',
                model_name: pinfo ? pinfo.barcode.replace(/^.*[\\/]/, '') : '',
              },
      },
      startMs,
    );
    jobs.push(job);
    if (project) {
      project.qty.qty += target;
      project.pass += pass;
      project.fail += fail;
      project.used += used;
      project.stop_at = job.stop_at;
    }
    return job;
  }

  function makeSession(startMs, jobCount, runningUntil) {
    const session = stamp(
      {
        rowid: sessions.length + 1,
        qty: { qty: 0, ctrl: 2 },
        pass: 0,
        fail: 0,
        used: 0,
        start_at: formatLocal(startMs),
        stop_at: formatLocal(startMs),
        project: null,
        job: null,
      },
      startMs,
    );
    sessions.push(session);
    let t = startMs + int(3, 15) * MINUTE_MS;
    if (jobCount === 0) {
      // Switched on for maintenance: no project, nothing programmed.
      session.used = int(600, 2400);
      session.stop_at = formatLocal(startMs + session.used * 1000);
      return session;
    }
    const project = makeProject(t);
    session.project = project;
    let endMs = t;
    for (let i = 0; i < jobCount; i++) {
      const last = i === jobCount - 1;
      const running = last && runningUntil !== undefined;
      // A running session keeps its finished jobs short so the last one
      // starts well before the anchor time.
      const targets = runningUntil === undefined ? undefined : running ? [1000, 1500] : [200, 500];
      const job = makeJob(t, project, running ? runningUntil : undefined, targets);
      session.job = job;
      session.pass += job.pass;
      session.fail += job.fail;
      endMs = t + job.used * 1000;
      t = endMs + int(5, 20) * MINUTE_MS;
    }
    session.used = Math.round((endMs - startMs) / 1000);
    session.stop_at = formatLocal(endMs);
    return session;
  }

  const today = new Date(now);
  for (let back = days; back >= 1; back--) {
    const day = new Date(today.getFullYear(), today.getMonth(), today.getDate() - back);
    const skip = day.getDay() === 0 || rng() < 0.2;
    if (skip) continue;
    const start = day.getTime() + 7.5 * HOUR_MS + int(0, 120) * MINUTE_MS;
    makeSession(start, rng() < 0.08 ? 0 : int(1, 3));
  }
  // The session in progress: one finished job, and the current one still running.
  const current = makeSession(now - 2 * HOUR_MS, 2, now - MINUTE_MS);

  return {
    jobs,
    projects,
    sessions,
    currentJob: current.job,
    currentProject: current.project,
    currentSession: current,
  };
}

module.exports = { generateHistory, formatLocal, parseDateTime, mulberry32 };
