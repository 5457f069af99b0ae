'use strict';

const { generateHistory, formatLocal } = require('./history');

const DEFAULT_MODEL = 'vantrel/tk50';
const MACHINE_USER = 'operator';

// Factory defaults: the configuration page's own reset set, read from the dashboard's
// sources so that the two can't drift apart (an ES module: require() loads it from
// node 20.19 on).
const { RESET_SET } = require('../../../dashboard/pages/config/reset-set.js');

// Options outside the reset set: tray handling flags and the ancillary tray.
const EXTRA_OPTIONS = {
  tray_as_trash: '0',
  tray_inf_io: '1',
  use_ancillary_tray: '0',
  io_ancillary_tray_rows: '4',
  io_ancillary_tray_cols: '20',
  correction_site_mounted: '1',
};

const DEFAULT_CONFIGS = {
  reelin_if: 'air',
  socket_count: 4,
  nozzle_count: 4,
  camera: 'mono-5mp',
  laser_marker: false,
};

const STATUS_DOCS = ['machine_status', 'statistics_job_info', 'statistics_project_info', 'statistics_session_info'];
const STATUS_MODES = [
  'good',
  'not_found',
  'no_payload',
  'invalid_payload',
  'not_json',
  'empty',
  'no_answer',
  'no_pinfo',
  'invalid_pinfo',
];
// pinfo only exists in the project document.
const PINFO_MODES = ['no_pinfo', 'invalid_pinfo'];

class InputError extends Error {
  constructor(message, status = 400) {
    super(message);
    this.status = status;
  }
}

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const clone = (v) => JSON.parse(JSON.stringify(v));

class Machine {
  constructor({ seed = 1, anchor = Date.now() } = {}) {
    this.seed = seed;
    this.anchor = anchor;
    this.reset();
  }

  reset() {
    this.options = {
      ...RESET_SET,
      ...EXTRA_OPTIONS,
      machine_info: { model: DEFAULT_MODEL, serial: 'VT-00417', firmware: '3.7.2' },
    };
    this.configs = { ...DEFAULT_CONFIGS };
    this.history = generateHistory({ seed: this.seed, now: this.anchor });
    this.statusModes = Object.fromEntries(STATUS_DOCS.map((d) => [d, 'good']));
  }

  get model() {
    return isPlainObject(this.options.machine_info) ? this.options.machine_info.model : null;
  }

  setModel(model) {
    if (model === null) {
      delete this.options.machine_info;
      return;
    }
    if (typeof model !== 'string' || model === '') throw new InputError('model must be a non-empty string or null');
    const info = isPlainObject(this.options.machine_info) ? this.options.machine_info : { serial: 'VT-00417', firmware: '3.7.2' };
    this.options.machine_info = { ...info, model };
  }

  setConfigs(changes) {
    if (!isPlainObject(changes)) throw new InputError('configs body must be a JSON object');
    for (const [key, value] of Object.entries(changes)) {
      // null takes the member away, which the pages read as "absent".
      if (value === null) delete this.configs[key];
      else this.configs[key] = value;
    }
  }

  allOptions() {
    return clone(this.options);
  }

  optionsWith(names) {
    if (!Array.isArray(names) || names.some((n) => typeof n !== 'string')) {
      throw new InputError('body must be a JSON array of option names');
    }
    const out = {};
    for (const name of names) {
      if (Object.prototype.hasOwnProperty.call(this.options, name)) out[name] = clone(this.options[name]);
    }
    return out;
  }

  // Stores option values. machine_info describes the hardware and comes back
  // unchanged from the I/O page, so it is never taken from a request.
  storeOptions(body) {
    if (!isPlainObject(body)) throw new InputError('body must be a JSON object of option values');
    const updates = {};
    for (const [name, value] of Object.entries(body)) {
      if (name === 'machine_info') continue;
      if (typeof value === 'string') updates[name] = value;
      else if (typeof value === 'number' && Number.isFinite(value)) updates[name] = String(value);
      else throw new InputError(`option ${name} must be a string`);
    }
    Object.assign(this.options, updates);
    return Object.keys(updates);
  }

  helpAbout() {
    return {
      Model: this.model || 'unknown',
      Serial: isPlainObject(this.options.machine_info) ? this.options.machine_info.serial : 'unknown',
      Firmware: '3.7.2',
      'Motion controller': '2.14.0',
      'Vision engine': '1.9.3',
      'API version': 'v3',
      'Build date': '2026-03-02',
    };
  }

  machineInfo() {
    const parts = this.history.jobs.reduce((n, j) => n + j.pass + j.fail, 0);
    return {
      user: MACHINE_USER,
      model: this.model,
      mileage: { xy: 48000000 + parts * 612, z: 9100000 + parts * 95 },
    };
  }

  periodTotals(now = Date.now()) {
    const d = new Date(now);
    const cuts = {
      year: new Date(d.getFullYear(), 0, 1),
      month: new Date(d.getFullYear(), d.getMonth(), 1),
      // Weeks start on Monday.
      week: new Date(d.getFullYear(), d.getMonth(), d.getDate() - ((d.getDay() + 6) % 7)),
      day: new Date(d.getFullYear(), d.getMonth(), d.getDate()),
    };
    const out = {};
    for (const [period, cut] of Object.entries(cuts)) {
      const t = { cut: formatLocal(cut.getTime()), pass: 0, fail: 0, used: 0 };
      for (const job of this.history.jobs) {
        if (job.startMs >= cut.getTime()) {
          t.pass += job.pass;
          t.fail += job.fail;
          t.used += job.used;
        }
      }
      out[period] = t;
    }
    return out;
  }

  // Records whose start lies within [startMs, stopMs]; NaN bounds are open.
  list(kind, startMs, stopMs) {
    const records = this.history[kind];
    return clone(
      records.filter(
        (r) => (Number.isNaN(startMs) || r.startMs >= startMs) && (Number.isNaN(stopMs) || r.startMs <= stopMs),
      ),
    );
  }

  machineStatus() {
    const { currentSession, currentProject, currentJob } = this.history;
    return {
      state: 'running',
      time: formatLocal(Date.now()),
      session: currentSession.rowid,
      project: currentProject ? currentProject.rowid : null,
      job: currentJob ? currentJob.rowid : null,
      door: 'closed',
      air_pressure_kpa: 512,
      emergency_stop: false,
      alarms: [],
    };
  }

  currentJob() {
    return clone(this.history.currentJob);
  }

  currentProject() {
    return clone(this.history.currentProject);
  }

  currentSession() {
    return clone(this.history.currentSession);
  }

  // The current job as the machine's own work changes it: new totals of parts (pass,
  // fail) and seconds (used), which its project and session count too, or a new name.
  // Nothing is changed unless every member given is right.
  updateJob(changes) {
    if (!isPlainObject(changes)) throw new InputError('body must be a JSON object');
    const counts = ['pass', 'fail', 'used'].filter((key) => key in changes);
    for (const key of counts) {
      if (!Number.isInteger(changes[key]) || changes[key] < 0) throw new InputError(`${key} must be a whole number, not below 0`);
    }
    if ('name' in changes && typeof changes.name !== 'string') throw new InputError('name must be a string');
    const { currentJob: job, currentProject: project, currentSession: session } = this.history;
    for (const key of counts) {
      const more = changes[key] - job[key];
      job[key] = changes[key];
      for (const whole of [project, session]) if (whole) whole[key] += more;
    }
    if ('name' in changes) job.name = changes.name;
    job.ts = Math.floor(Date.now() / 1000);
    return clone(job);
  }

  // Takes the job page's edits: name, target quantity and the job details.
  fillJob(record) {
    if (!isPlainObject(record)) throw new InputError('js must hold a JSON object');
    const job = this.history.currentJob;
    const next = {};
    if (record.name !== undefined) {
      if (typeof record.name !== 'string') throw new InputError('name must be a string');
      next.name = record.name;
    }
    if (record.qty !== undefined) {
      const q = record.qty;
      if (!isPlainObject(q)) throw new InputError('qty must be an object');
      // The page sends null for a quantity that is not a number; no target then.
      if (q.qty !== null && q.qty !== undefined && !Number.isFinite(q.qty)) throw new InputError('qty.qty must be a number or null');
      if (q.ctrl !== undefined && !(Number.isInteger(q.ctrl) && q.ctrl >= 0)) throw new InputError('qty.ctrl must be a counting rule number');
      next.qty = {
        qty: q.qty === null || q.qty === undefined ? 0 : q.qty,
        ctrl: q.ctrl === undefined ? job.qty.ctrl : q.ctrl,
      };
    }
    if (record.jinfo !== undefined && record.jinfo !== null) {
      if (!isPlainObject(record.jinfo)) throw new InputError('jinfo must be an object or null');
      const jinfo = { ...(job.jinfo || {}) };
      for (const key of ['user_name', 'device_name', 'checksum', 'machine_name', 'model_name']) {
        const v = record.jinfo[key];
        if (v === undefined) continue;
        if (v !== null && typeof v !== 'string') throw new InputError(`jinfo.${key} must be a string`);
        jinfo[key] = v;
      }
      next.jinfo = jinfo;
    }
    Object.assign(job, next, { ts: Math.floor(Date.now() / 1000) });
    return job.rowid;
  }
}

module.exports = {
  Machine,
  InputError,
  RESET_SET,
  EXTRA_OPTIONS,
  DEFAULT_MODEL,
  STATUS_DOCS,
  STATUS_MODES,
  PINFO_MODES,
  isPlainObject,
};
