// The job page's record: joined once from three machine answers, edited by the page,
// and sent back whole. Members keep the order in which the machine is used to getting
// them; `display` always comes last.
import { isObject } from '../../shared/objects.js';
import { readNumber } from '../../shared/range.js';


const copy = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

// The payload of a JSON answer, or a failure when the answer has none we can read.
export function payloadOf(answer, what) {
  if (!isObject(answer) || !isObject(answer.payload)) throw new Error(`${what}: the answer holds no payload`);
  return answer.payload;
}

// The model file is the last component of the barcode path, whichever separator the
// project was saved with. A barcode that is not text names no model.
export function modelName(barcode) {
  if (typeof barcode !== 'string') return '';
  return barcode.replace(/^.*[\\/]/, '');
}

// The members the page and the machine exchange, without `display`.
function ownMembers(record) {
  const { display, ...rest } = record;
  return rest;
}

export function buildJobRecord(machine, job, project) {
  const jinfo = isObject(job.jinfo) ? job.jinfo : {};
  const pinfo = isObject(project.pinfo) ? project.pinfo : {};
  const record = {
    fail: job.fail,
    jinfo: {
      device_name: pinfo.device,
      checksum: pinfo.checksum,
      user_name: jinfo.user_name == null ? machine.user : jinfo.user_name,
      machine_name: pinfo.name,
      model_name: modelName(pinfo.barcode),
    },
    name: job.name,
    pass: job.pass,
    qty: copy(job.qty),
    rowid: job.rowid,
    start_at: job.start_at,
    stop_at: job.stop_at,
    ts: copy(job.ts),
    used: job.used,
  };
  record.display = copy(record);
  return record;
}

// Quantity box: empty reads 0, anything that is no plain number reads NaN, which
// JSON writes as null.
export const readQuantity = readNumber;

export function withName(record, name) {
  return { ...record, name };
}

export function withQuantity(record, qty) {
  return { ...record, qty: { ...(isObject(record.qty) ? record.qty : {}), qty } };
}

export function withTotal(record, total) {
  return { ...record, qty: { ...(isObject(record.qty) ? record.qty : {}), ctrl: total ? 2 : 0 } };
}

// The form value of an "Update".
export function fillText(record) {
  return JSON.stringify(record);
}

// After a save the job as the machine stored it replaces what we had, member by member,
// and becomes what the facts show.
export function mergeStored(record, payload) {
  const merged = { ...ownMembers(record), ...copy(payload) };
  merged.display = copy(payload);
  return merged;
}

const text = (v) => (v == null ? '' : String(v));

// "500 , Total": the target and its counting rule.
export function quantityText(qty) {
  const q = isObject(qty) ? qty : {};
  return `${text(q.qty)} , ${q.ctrl === 2 ? 'Total' : 'Pass Only'}`;
}
