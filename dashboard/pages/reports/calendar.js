// Calendar arithmetic of the date-and-time picker, all in local time.
export const STEP_MINUTES = 30;

// The 42 days (six weeks from a Sunday) that show the given month.
export function monthGrid(year, month) {
  const first = new Date(year, month, 1);
  const days = [];
  for (let i = 0; i < 42; i++) days.push(new Date(year, month, 1 - first.getDay() + i));
  return days;
}

export const sameDay = (a, b) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

// Another day at the same time of day.
export function withDay(date, year, month, day) {
  const next = new Date(date.getTime());
  next.setFullYear(year, month, day);
  return next;
}

// The same day at a time from the list, on the minute.
export function withTime(date, minutes) {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate(), Math.floor(minutes / 60), minutes % 60, 0, 0);
}

// Minutes after midnight of every entry in the time list.
export const TIME_STEPS = Array.from({ length: (24 * 60) / STEP_MINUTES }, (_, i) => i * STEP_MINUTES);

export function timeLabel(minutes) {
  const h = Math.floor(minutes / 60);
  const m = String(minutes % 60).padStart(2, '0');
  return `${h % 12 === 0 ? 12 : h % 12}:${m} ${h < 12 ? 'AM' : 'PM'}`;
}

export const minutesOf = (date) => date.getHours() * 60 + date.getMinutes();

export function addMonths(year, month, delta) {
  const d = new Date(year, month + delta, 1);
  return { year: d.getFullYear(), month: d.getMonth() };
}
