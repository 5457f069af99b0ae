import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { answerOrder } from '../pages/reports/answer-order.js';
import { TIME_STEPS, addMonths, monthGrid, timeLabel, withDay, withTime } from '../pages/reports/calendar.js';
import { NA, mileageKm, projectDetails, rate, sessionTotals } from '../pages/reports/figures.js';
import { START_KEY, STOP_KEY, sessionStore, startRange, storeDate } from '../pages/reports/stored-range.js';

describe('rate', () => {
  const cases = [
    [19, 100000, '0'],
    [50, 99, '0'],
    [50, 100, '1800.0'],
    [20, 100, '720.0'],
    [20, 99, '0'],
    [19, 100, '0'],
    [1000, 3600, '1000.0'],
    [23, 1000, '82.8'],
    [21, 777, '97.3'],
    [0, 0, '0'],
    [30, 0, '0'],
    [undefined, 500, '0'],
    [500, undefined, '0'],
    [null, null, '0'],
  ];
  for (const [pass, used, text] of cases) {
    it(`pass ${pass} in ${used} s rates ${text}`, () => assert.equal(rate(pass, used), text));
  }
});

describe('mileage badge', () => {
  const cases = [
    [123456789, '123.46'],
    [0, '0.00'],
    [48000000, '48.00'],
    [5000, '0.01'],
    [4999, '0.00'],
    [1999999999, '2000.00'],
    [undefined, '0.00'],
  ];
  for (const [xy, km] of cases) {
    it(`${xy} mm shows ${km}`, () => assert.equal(mileageKm(xy), km));
  }
});

describe('sessions total', () => {
  it('sums pass, fail and used over the listed sessions', () => {
    const list = [
      { pass: 400, fail: 3, used: 2000 },
      { pass: 0, fail: 0, used: 900 },
      { pass: 99, fail: 1, used: 1700 },
    ];
    assert.deepEqual(sessionTotals(list), { pass: 499, fail: 4, used: 4600 });
    assert.equal(rate(499, 4600), '390.5');
  });

  it('counts what is missing as 0, and an empty list as nothing', () => {
    assert.deepEqual(sessionTotals([{ pass: 30 }, { fail: 2, used: 50 }, null]), { pass: 30, fail: 2, used: 50 });
    assert.deepEqual(sessionTotals([]), { pass: 0, fail: 0, used: 0 });
    // summed used below 100: the rate is 0 however many passed
    assert.equal(rate(30, 50), '0');
  });
});

describe('project details', () => {
  it('show N/A four times without a details object', () => {
    for (const pinfo of [null, undefined, 'n/a', [], 7]) assert.deepEqual(projectDetails(pinfo), [NA, NA, NA, NA]);
    assert.equal(NA, 'N/A');
  });

  it('are P/N, vendor, package and checksum in that order', () => {
    const pinfo = { checksum: '0xCAFE', name: 'TSOP48', vendor: 'Tequan', device: 'TQ29F512', barcode: 'x' };
    assert.deepEqual(projectDetails(pinfo), ['TQ29F512', 'Tequan', 'TSOP48', '0xCAFE']);
  });
});

function memoryStore(initial = {}) {
  const map = new Map(Object.entries(initial));
  return {
    getItem: (key) => (map.has(key) ? map.get(key) : null),
    setItem: (key, value) => map.set(key, String(value)),
    map,
  };
}

describe('stored date range', () => {
  const now = new Date(2026, 11, 15, 4, 16, 32, 789);
  const weekBack = new Date(2026, 11, 8, 4, 16, 32);

  it('a fresh tab stores a week back and now, in the browser text form, to the second', () => {
    const storage = memoryStore();
    const { start, stop } = startRange(storage, now);
    assert.equal(start.getTime(), weekBack.getTime());
    assert.equal(stop.getTime(), new Date(2026, 11, 15, 4, 16, 32).getTime());
    assert.equal(storage.map.get(START_KEY), weekBack.toString());
    assert.equal(storage.map.get(STOP_KEY), now.toString());
    assert.deepEqual([START_KEY, STOP_KEY], ['start-date', 'stop-date']);
  });

  it('a reload later keeps the stored range instead of moving it', () => {
    const storage = memoryStore();
    const first = startRange(storage, now);
    const later = startRange(storage, new Date(2026, 11, 16, 9, 0, 0));
    assert.equal(later.start.getTime(), first.start.getTime());
    assert.equal(later.stop.getTime(), first.stop.getTime());
  });

  it('fills in only the bound that is missing or unreadable', () => {
    const kept = new Date(2026, 10, 1, 12, 0, 0);
    const cases = [
      [{ [START_KEY]: kept.toString() }, kept, now],
      [{ [STOP_KEY]: kept.toString() }, weekBack, kept],
      [{ [START_KEY]: 'yesterday-ish', [STOP_KEY]: kept.toString() }, weekBack, kept],
    ];
    for (const [stored, start, stop] of cases) {
      const range = startRange(memoryStore(stored), now);
      assert.equal(range.start.getTime(), start.getTime(), JSON.stringify(stored));
      assert.equal(range.stop.getTime(), Math.floor(stop.getTime() / 1000) * 1000, JSON.stringify(stored));
    }
  });

  it('a picked date comes back from the storage without its milliseconds', () => {
    const storage = memoryStore();
    const back = storeDate(storage, START_KEY, new Date(2026, 11, 1, 7, 30, 15, 432));
    assert.equal(back.getTime(), new Date(2026, 11, 1, 7, 30, 15, 0).getTime());
    assert.equal(startRange(storage, now).start.getTime(), back.getTime());
  });

  it('keeps working where the browser refuses session storage', () => {
    const refusing = {
      get sessionStorage() {
        throw new Error('SecurityError');
      },
    };
    const storage = sessionStore(refusing);
    const first = startRange(storage, now);
    assert.equal(startRange(storage, new Date()).start.getTime(), first.start.getTime());
  });
});

describe('list answers out of order', () => {
  // requests issued 1..n; the answers arrive in the given order; which are shown
  const cases = [
    [2, [1, 2], [1, 2]],
    [2, [2, 1], [2]],
    [3, [2, 1, 3], [2, 3]],
    [3, [3, 2, 1], [3]],
    [3, [1, 3, 2], [1, 3]],
    [3, [2], [2]],
    [1, [1], [1]],
  ];
  for (const [issued, arrivals, shown] of cases) {
    it(`${issued} requests, answers ${arrivals.join(',')}: shows ${shown.join(',')}`, () => {
      const order = answerOrder();
      const tickets = Array.from({ length: issued }, () => order.issue());
      assert.deepEqual(tickets, Array.from({ length: issued }, (_, i) => i + 1));
      assert.deepEqual(arrivals.filter((t) => order.accept(t)), shown);
    });
  }

  it('a request issued after an answer was shown is newer than it', () => {
    const order = answerOrder();
    const a = order.issue();
    assert.equal(order.accept(a), true);
    const b = order.issue();
    assert.equal(order.accept(b), true);
    assert.equal(order.accept(a), false);
  });
});

describe('picker calendar', () => {
  it('shows six weeks from the Sunday on or before the first of the month', () => {
    for (const [year, month] of [[2026, 11], [2026, 1], [2027, 0], [2026, 2]]) {
      const days = monthGrid(year, month);
      assert.equal(days.length, 42);
      assert.equal(days[0].getDay(), 0);
      const first = days.findIndex((d) => d.getMonth() === month && d.getDate() === 1);
      assert.ok(first >= 0 && first < 7, `${year}-${month + 1}`);
      assert.equal(first, new Date(year, month, 1).getDay());
      // consecutive calendar days, whatever the clocks do in between
      for (let i = 1; i < 42; i++) {
        const next = new Date(days[i - 1].getFullYear(), days[i - 1].getMonth(), days[i - 1].getDate() + 1);
        assert.equal(days[i].getTime(), next.getTime());
      }
    }
  });

  it('lists 48 times in 30-minute steps', () => {
    assert.equal(TIME_STEPS.length, 48);
    const cases = [
      [0, '12:00 AM'],
      [30, '12:30 AM'],
      [570, '9:30 AM'],
      [690, '11:30 AM'],
      [720, '12:00 PM'],
      [780, '1:00 PM'],
      [1410, '11:30 PM'],
    ];
    for (const [minutes, label] of cases) {
      assert.ok(TIME_STEPS.includes(minutes), String(minutes));
      assert.equal(timeLabel(minutes), label);
    }
    assert.ok(TIME_STEPS.every((m, i) => m === i * 30));
  });

  it('a chosen day keeps the time of day; a chosen time keeps the day', () => {
    const value = new Date(2026, 11, 15, 4, 16, 32);
    assert.equal(withDay(value, 2027, 0, 31).getTime(), new Date(2027, 0, 31, 4, 16, 32).getTime());
    assert.equal(withDay(value, 2026, 1, 28).getTime(), new Date(2026, 1, 28, 4, 16, 32).getTime());
    assert.equal(withTime(value, 810).getTime(), new Date(2026, 11, 15, 13, 30, 0, 0).getTime());
    assert.equal(withTime(value, 0).getTime(), new Date(2026, 11, 15, 0, 0, 0, 0).getTime());
  });

  it('pages through months across year ends', () => {
    assert.deepEqual(addMonths(2026, 11, 1), { year: 2027, month: 0 });
    assert.deepEqual(addMonths(2027, 0, -1), { year: 2026, month: 11 });
    assert.deepEqual(addMonths(2026, 5, 1), { year: 2026, month: 6 });
  });
});
