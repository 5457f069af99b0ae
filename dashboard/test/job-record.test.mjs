import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  buildJobRecord,
  fillText,
  mergeStored,
  modelName,
  payloadOf,
  quantityText,
  readQuantity,
  withName,
  withQuantity,
  withTotal,
} from '../pages/job/record.js';

const MACHINE = { user: 'operator', mileage: { xy: 1 } };
const job = (over = {}) => ({
  rowid: 118,
  name: 'job-0118',
  qty: { qty: 1000, ctrl: 2 },
  pass: 412,
  fail: 7,
  used: 1563,
  start_at: '2026-12-15T08:02:11',
  stop_at: '2026-12-15T08:28:14',
  ts: 1797321294,
  jinfo: null,
  ...over,
});
const project = (pinfo) => ({
  rowid: 40,
  name: 'NX25Q128JV_L4411',
  pinfo,
});
const PINFO = {
  device: 'NX25Q128JV',
  vendor: 'Norvex',
  name: 'SOIC8-208mil',
  checksum: '0x1A2B3C4D',
  barcode: 'C:\\jobs\\norvex\\nx25q128jv_311.prj',
};

describe('model name from the barcode', () => {
  const cases = [
    ['C:\\jobs\\abc.prj', 'abc.prj'],
    ['/home/operator/jobs/abc.prj', 'abc.prj'],
    ['C:\\jobs/mixed\\last.prj', 'last.prj'],
    ['D:/jobs\\x/y.prj', 'y.prj'],
    ['abc.prj', 'abc.prj'],
    ['jobs/', ''],
    ['', ''],
    [undefined, ''],
    [null, ''],
    [42, ''],
  ];
  for (const [barcode, model] of cases) {
    it(`${JSON.stringify(barcode)} names ${JSON.stringify(model)}`, () => assert.equal(modelName(barcode), model));
  }
});

describe('job record', () => {
  it('joins the three answers, members in the order the machine gets them', () => {
    const record = buildJobRecord(MACHINE, job(), project(PINFO));
    assert.deepEqual(Object.keys(record), [
      'fail', 'jinfo', 'name', 'pass', 'qty', 'rowid', 'start_at', 'stop_at', 'ts', 'used', 'display',
    ]);
    assert.deepEqual(Object.keys(record.jinfo), ['device_name', 'checksum', 'user_name', 'machine_name', 'model_name']);
    const { display, ...own } = record;
    assert.deepEqual(own, {
      fail: 7,
      jinfo: {
        device_name: 'NX25Q128JV',
        checksum: '0x1A2B3C4D',
        user_name: 'operator',
        machine_name: 'SOIC8-208mil',
        model_name: 'nx25q128jv_311.prj',
      },
      name: 'job-0118',
      pass: 412,
      qty: { qty: 1000, ctrl: 2 },
      rowid: 118,
      start_at: '2026-12-15T08:02:11',
      stop_at: '2026-12-15T08:28:14',
      ts: 1797321294,
      used: 1563,
    });
    assert.deepEqual(display, own);
  });

  it("takes the job's operator, or the machine's user when the job names none", () => {
    const cases = [
      [null, 'operator'],
      [undefined, 'operator'],
      [{}, 'operator'],
      [{ user_name: null }, 'operator'],
      [{ user_name: 'li.wei' }, 'li.wei'],
      [{ user_name: '' }, ''],
    ];
    for (const [jinfo, user] of cases) {
      const record = buildJobRecord(MACHINE, job({ jinfo }), project(PINFO));
      assert.equal(record.jinfo.user_name, user, JSON.stringify(jinfo));
      assert.equal(record.display.jinfo.user_name, user);
    }
  });

  it('the rest of jinfo always comes from the project, never from the job', () => {
    const jinfo = { user_name: 'm.chen', device_name: 'OLD', checksum: 'OLD', machine_name: 'OLD', model_name: 'old.prj' };
    const record = buildJobRecord(MACHINE, job({ jinfo }), project(PINFO));
    assert.deepEqual(record.jinfo, {
      device_name: 'NX25Q128JV',
      checksum: '0x1A2B3C4D',
      user_name: 'm.chen',
      machine_name: 'SOIC8-208mil',
      model_name: 'nx25q128jv_311.prj',
    });
  });

  it('a project without details leaves device, checksum, adapter and model empty', () => {
    for (const pinfo of [null, undefined, 'n/a', {}]) {
      const record = buildJobRecord(MACHINE, job(), project(pinfo));
      const { jinfo } = JSON.parse(fillText(record));
      assert.deepEqual(jinfo, { user_name: 'operator', model_name: '' }, JSON.stringify(pinfo));
    }
  });

  it('display shares no object with the members the page edits, nor with the answers', () => {
    const answer = job();
    const record = buildJobRecord(MACHINE, answer, project(PINFO));
    answer.qty.qty = 1;
    assert.equal(record.qty.qty, 1000);
    const edited = withTotal(withQuantity(withName(record, 'renamed'), 5), false);
    assert.deepEqual(edited.qty, { qty: 5, ctrl: 0 });
    assert.equal(edited.name, 'renamed');
    assert.deepEqual(edited.display.qty, { qty: 1000, ctrl: 2 });
    assert.equal(edited.display.name, 'job-0118');
    record.jinfo.user_name = 'changed';
    assert.equal(record.display.jinfo.user_name, 'operator');
  });
});

describe('quantity box', () => {
  // the value read, and how it travels in the form field
  const cases = [
    ['', 0, 0],
    ['   ', 0, 0],
    ['12', 12, 12],
    [' 250 ', 250, 250],
    ['1.5', 1.5, 1.5],
    ['12a', NaN, null],
    ['abc', NaN, null],
    ['1e3', NaN, null],
    ['0x10', NaN, null],
    ['Infinity', NaN, null],
  ];
  for (const [typed, value, sent] of cases) {
    it(`${JSON.stringify(typed)} reads ${value} and is sent as ${sent}`, () => {
      assert.ok(Object.is(readQuantity(typed), value));
      const record = withQuantity(buildJobRecord(MACHINE, job(), project(PINFO)), readQuantity(typed));
      const sentQty = JSON.parse(fillText(record)).qty;
      assert.deepEqual(sentQty, { qty: sent, ctrl: 2 });
    });
  }

  it('the check box sets the counting rule and leaves the quantity alone', () => {
    const record = buildJobRecord(MACHINE, job({ qty: { qty: 300, ctrl: 0 } }), project(PINFO));
    assert.deepEqual(withTotal(record, true).qty, { qty: 300, ctrl: 2 });
    assert.deepEqual(withTotal(withTotal(record, true), false).qty, { qty: 300, ctrl: 0 });
  });

  it('a job without a quantity object gets one from the first edit', () => {
    const record = buildJobRecord(MACHINE, job({ qty: undefined }), project(PINFO));
    assert.deepEqual(withQuantity(record, 10).qty, { qty: 10 });
    assert.deepEqual(withTotal(record, true).qty, { ctrl: 2 });
  });
});

describe('form field of an update', () => {
  it('is the JSON text of the whole record, display last and as last loaded', () => {
    const record = withName(buildJobRecord(MACHINE, job(), project(PINFO)), 'night shift');
    const sent = JSON.parse(fillText(record));
    assert.equal(Object.keys(sent).at(-1), 'display');
    assert.equal(sent.name, 'night shift');
    assert.equal(sent.display.name, 'job-0118');
    assert.equal(sent.display.jinfo.user_name, 'operator');
  });
});

describe('after a save', () => {
  const stored = () => ({
    ...job({ name: 'night shift', qty: { qty: 0, ctrl: 2 }, ts: 1797329999 }),
    jinfo: { user_name: 'operator', device_name: 'NX25Q128JV', checksum: '', machine_name: '', model_name: '' },
    extra: 'kept by the machine',
  });

  it("the machine's job replaces members of the same name, others stay, display follows the machine", () => {
    const before = withQuantity(buildJobRecord(MACHINE, job(), project(PINFO)), NaN);
    const { ts, ...withoutTs } = stored();
    const merged = mergeStored(before, withoutTs);
    assert.equal(merged.name, 'night shift');
    assert.deepEqual(merged.qty, { qty: 0, ctrl: 2 });
    assert.equal(merged.ts, 1797321294); // not in the answer: kept
    assert.equal(merged.extra, 'kept by the machine');
    assert.deepEqual(merged.jinfo, withoutTs.jinfo);
    assert.deepEqual(merged.display, withoutTs);
    assert.equal(Object.keys(merged).at(-1), 'display');
  });

  it('the merged record and its display share nothing with each other or the answer', () => {
    const payload = stored();
    const merged = mergeStored(buildJobRecord(MACHINE, job(), project(PINFO)), payload);
    payload.qty.ctrl = 0;
    assert.equal(merged.qty.ctrl, 2);
    const edited = withTotal(merged, false);
    assert.equal(edited.display.qty.ctrl, 2);
    merged.jinfo.user_name = 'x';
    assert.equal(merged.display.jinfo.user_name, 'operator');
  });
});

describe('quantity fact', () => {
  const cases = [
    [{ qty: 500, ctrl: 2 }, '500 , Total'],
    [{ qty: 500, ctrl: 0 }, '500 , Pass Only'],
    [{ qty: 0, ctrl: 1 }, '0 , Pass Only'],
    [{ qty: null, ctrl: 2 }, ' , Total'],
    [null, ' , Pass Only'],
  ];
  for (const [qty, text] of cases) {
    it(`${JSON.stringify(qty)} reads "${text}"`, () => assert.equal(quantityText(qty), text));
  }
});

describe('answers without a payload', () => {
  it('are failures', () => {
    for (const answer of [null, '', '<html></html>', {}, { result: 'ok' }, { payload: null }, { payload: [job()] }, { payload: 'x' }]) {
      assert.throws(() => payloadOf(answer, 'query/statistics_job_info'), /query\/statistics_job_info/, JSON.stringify(answer));
    }
  });

  it('hand back the payload object', () => {
    const payload = job();
    assert.equal(payloadOf({ payload }, 'x'), payload);
  });
});
