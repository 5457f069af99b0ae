import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  duration,
  isoWithOffset,
  localDateTime,
  longDate,
  monthDayYear,
  offsetText,
  readDateTime,
  readMonthDayYear,
} from '../shared/dates.js';

// Node picks up a changed TZ for every later date operation, so each zone-dependent
// case runs east of, on and west of Greenwich.
const ZONES = ['UTC', 'Asia/Shanghai', 'America/New_York', 'Asia/Kolkata'];
const savedZone = process.env.TZ;
after(() => {
  if (savedZone === undefined) delete process.env.TZ;
  else process.env.TZ = savedZone;
});
function inZones(title, body) {
  for (const zone of ZONES) {
    it(`${title} (${zone})`, () => {
      process.env.TZ = zone;
      body(zone);
    });
  }
}

describe('duration', () => {
  const cases = [
    [1, '00:00:01'],
    [59, '00:00:59'],
    [3599, '00:59:59'],
    [3725, '01:02:05'],
    [3725.9, '01:02:05'],
    [86399, '23:59:59'],
    [86400, '24:00:00'],
    [90061, '25:01:01'],
    [199955, '55:32:35'],
    [0, '00:00:00'],
    [360000, '100:00:00'],
  ];
  for (const [seconds, text] of cases) {
    it(`${seconds} s reads ${text}`, () => assert.equal(duration(seconds), text));
  }

  it('a used time that is no number reads as none', () => {
    for (const v of [undefined, null, 'abc', NaN, -5]) assert.equal(duration(v), '00:00:00');
  });
});

describe('local date-time parameter', () => {
  inZones('is the local wall-clock time with milliseconds and no zone', () => {
    const cases = [
      [new Date(2026, 11, 15, 4, 16, 32, 0), '2026-12-15T04:16:32.000'],
      [new Date(2026, 0, 5, 23, 5, 9, 7), '2026-01-05T23:05:09.007'],
      [new Date(2027, 6, 31, 0, 0, 0, 999), '2027-07-31T00:00:00.999'],
    ];
    for (const [date, text] of cases) assert.equal(localDateTime(date), text);
  });
});

describe('ISO date-time with offset', () => {
  it('writes the offset as sign, hours and minutes', () => {
    const cases = [
      [0, '+00:00'],
      [480, '+08:00'],
      [-300, '-05:00'],
      [330, '+05:30'],
      [345, '+05:45'],
      [-570, '-09:30'],
    ];
    for (const [minutes, text] of cases) assert.equal(offsetText(minutes), text, String(minutes));
  });

  const expected = {
    UTC: ['+00:00', '+00:00'],
    'Asia/Shanghai': ['+08:00', '+08:00'],
    'America/New_York': ['-05:00', '-04:00'],
    'Asia/Kolkata': ['+05:30', '+05:30'],
  };
  inZones('writes local time to the second with the offset of that moment', (zone) => {
    const winter = new Date(2026, 11, 15, 4, 16, 32, 500);
    const summer = new Date(2026, 6, 1, 13, 0, 5, 0);
    assert.equal(isoWithOffset(winter), `2026-12-15T04:16:32${expected[zone][0]}`);
    assert.equal(isoWithOffset(summer), `2026-07-01T13:00:05${expected[zone][1]}`);
    // and it names the same instant, milliseconds dropped
    assert.equal(Date.parse(isoWithOffset(winter)), winter.getTime() - 500);
  });
});

describe('reading machine date-times', () => {
  inZones('zone-less texts and dates alone are local time', () => {
    const cases = [
      ['2026-12-15T04:16:32', new Date(2026, 11, 15, 4, 16, 32)],
      ['2026-12-15 04:16:32', new Date(2026, 11, 15, 4, 16, 32)],
      ['2026-12-15T04:16', new Date(2026, 11, 15, 4, 16)],
      ['2026-12-15T04:16:32.250', new Date(2026, 11, 15, 4, 16, 32, 250)],
      ['2026-12-01', new Date(2026, 11, 1)],
    ];
    for (const [text, date] of cases) assert.equal(readDateTime(text).getTime(), date.getTime(), text);
  });

  it('honours an explicit offset', () => {
    assert.equal(readDateTime('2026-12-15T04:16:32Z').getTime(), Date.UTC(2026, 11, 15, 4, 16, 32));
    assert.equal(readDateTime('2026-12-15T04:16:32+08:00').getTime(), Date.UTC(2026, 11, 14, 20, 16, 32));
  });

  it('gives null for what is no date', () => {
    for (const v of ['2026-02-30', '2026-13-01', '2026-12-15T25:00:00', '2026-12-15T10:61', 'soon', '', null, undefined, 42]) {
      assert.equal(readDateTime(v), null, String(v));
    }
  });
});

describe('long date', () => {
  inZones('writes month name, day and four-digit year of the local date', () => {
    const cases = [
      ['2026-12-15T04:16:32', 'December 15, 2026'],
      ['2026-01-01T00:00:00', 'January 1, 2026'],
      ['2026-12-01', 'December 1, 2026'],
      ['2027-02-28T23:59:59', 'February 28, 2027'],
    ];
    for (const [cut, text] of cases) assert.equal(longDate(cut), text, cut);
  });

  it('shows an unreadable value as it came', () => {
    assert.equal(longDate('since ever'), 'since ever');
    assert.equal(longDate(undefined), '');
  });
});

describe('picker field date', () => {
  it('is MM/dd/yyyy with leading zeros', () => {
    assert.equal(monthDayYear(new Date(2026, 11, 15, 23, 59)), '12/15/2026');
    assert.equal(monthDayYear(new Date(2027, 0, 5)), '01/05/2027');
  });

  it('reads back typed dates that name a real day', () => {
    const cases = [
      ['12/15/2026', { year: 2026, month: 11, day: 15 }],
      ['1/5/2027', { year: 2027, month: 0, day: 5 }],
      [' 02/29/2028 ', { year: 2028, month: 1, day: 29 }],
      ['02/29/2027', null],
      ['04/31/2026', null],
      ['13/01/2026', null],
      ['00/10/2026', null],
      ['12/00/2026', null],
      ['12/15/26', null],
      ['12/15/2026 10:00', null],
      ['', null],
    ];
    for (const [text, day] of cases) assert.deepEqual(readMonthDayYear(text), day, text);
  });
});
