// Date and time texts of the pages. The machine keeps local wall-clock times without a
// zone, so everything here reads and writes local time; month names are English in every
// text variant.

export const MONTHS = [
  'January', 'February', 'March', 'April', 'May', 'June',
  'July', 'August', 'September', 'October', 'November', 'December',
];

const pad = (n, width = 2) => String(n).padStart(width, '0');

const ymd = (d) => `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const hms = (d) => `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;

const isDate = (d) => d instanceof Date && !Number.isNaN(d.getTime());

// 2026-12-15T04:16:32.000: the form the machine takes for range bounds.
export function localDateTime(date) {
  return `${ymd(date)}T${hms(date)}.${pad(date.getMilliseconds(), 3)}`;
}

// Minutes east of UTC as +hh:mm / -hh:mm.
export function offsetText(minutesEast) {
  const sign = minutesEast < 0 ? '-' : '+';
  const abs = Math.abs(minutesEast);
  return `${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`;
}

// 2026-12-15T04:16:32+08:00: local time to the second, with the local offset.
export function isoWithOffset(date) {
  return `${ymd(date)}T${hms(date)}${offsetText(-date.getTimezoneOffset())}`;
}

const LOCAL_FORM = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?)?$/;

// A zone-less date-time (or a date alone) is local time. The built-in parser would take
// a date alone as UTC and shift it by a day west of Greenwich. Anything else, an
// explicit offset included, goes to the built-in parser. Null when unreadable.
export function readDateTime(value) {
  if (isDate(value)) return value;
  if (typeof value !== 'string') return null;
  const text = value.trim();
  const m = LOCAL_FORM.exec(text);
  if (m) {
    const [, y, mo, d, h = '0', mi = '0', s = '0', frac = '0'] = m;
    const date = new Date(+y, +mo - 1, +d, +h, +mi, +s, +frac.padEnd(3, '0').slice(0, 3));
    date.setFullYear(+y); // years below 100 would otherwise land in the 1900s
    const fits = date.getMonth() === +mo - 1 && date.getDate() === +d;
    return fits && +h < 24 && +mi < 60 && +s < 60 ? date : null;
  }
  const ms = Date.parse(text);
  return Number.isNaN(ms) ? null : new Date(ms);
}

// December 15, 2026. A value that does not read as a date is shown as it came.
export function longDate(value) {
  const d = readDateTime(value);
  if (!d) return value == null ? '' : String(value);
  return `${MONTHS[d.getMonth()]} ${d.getDate()}, ${pad(d.getFullYear(), 4)}`;
}

// A length of time in seconds as hours:minutes:seconds, the hours counted in full
// (a period of several days reads 55:32:35, not the time of day 07:32:35).
export function duration(seconds) {
  const n = Number(seconds);
  const t = Number.isFinite(n) ? Math.max(0, Math.floor(n)) : 0;
  return `${pad(Math.floor(t / 3600))}:${pad(Math.floor(t / 60) % 60)}:${pad(t % 60)}`;
}

// MM/dd/yyyy
export function monthDayYear(date) {
  return `${pad(date.getMonth() + 1)}/${pad(date.getDate())}/${pad(date.getFullYear(), 4)}`;
}

// The typed form of monthDayYear (leading zeros optional): { year, month (0-11), day },
// or null unless the text names a real calendar day.
export function readMonthDayYear(text) {
  const m = /^\s*(\d{1,2})\/(\d{1,2})\/(\d{4})\s*$/.exec(String(text));
  if (!m) return null;
  const [month, day, year] = [+m[1] - 1, +m[2], +m[3]];
  const probe = new Date(2000, month, day);
  probe.setFullYear(year);
  if (month > 11 || probe.getMonth() !== month || probe.getDate() !== day) return null;
  return { year, month, day };
}
