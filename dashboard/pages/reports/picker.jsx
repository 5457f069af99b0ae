// Date-and-time picker: a field with the date as MM/dd/yyyy that opens a month calendar
// beside a list of times in 30-minute steps. Every choice is reported at once.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { MONTHS, monthDayYear, readMonthDayYear } from '../../shared/dates.js';
import { STEP_MINUTES, TIME_STEPS, addMonths, minutesOf, monthGrid, sameDay, timeLabel, withDay, withTime } from './calendar.js';

const WEEKDAYS = ['Su', 'Mo', 'Tu', 'We', 'Th', 'Fr', 'Sa'];

export const PICKER_CSS =
  '.dtp{position:relative;display:inline-block}' +
  '.dtp-field{width:7em}' +
  '.dtp-pop{position:absolute;top:100%;left:0;z-index:10;display:flex;background:#fff;' +
  'border:1px solid #aeaeae;border-radius:4px;box-shadow:0 2px 6px rgba(0,0,0,.15);' +
  'font-size:.85em;text-align:center;outline:none}' +
  '.dtp-cal{padding:4px}' +
  '.dtp-head{display:flex;align-items:center;justify-content:space-between;font-weight:bold;margin-bottom:4px}' +
  '.dtp-head button,.dtp-day,.dtp-time li button{border:0;background:none;font:inherit;cursor:pointer}' +
  '.dtp-grid{border-collapse:collapse}' +
  '.dtp-grid th{font-weight:normal;color:#666;width:2em}' +
  '.dtp-day{width:2em;height:1.8em;padding:0;border-radius:3px}' +
  '.dtp-day:hover,.dtp-time li button:hover{background:#f0f0f0}' +
  '.dtp-day.other{color:#aaa}' +
  '.dtp-day.today{font-weight:bold}' +
  '.dtp-day.sel,.dtp-time li button.sel{background:#216ba5;color:#fff}' +
  '.dtp-time{border-left:1px solid #aeaeae;width:6.5em;display:flex;flex-direction:column}' +
  '.dtp-caption{font-weight:bold;padding:4px;border-bottom:1px solid #aeaeae}' +
  '.dtp-time ul{position:relative;list-style:none;margin:0;padding:0;height:13em;overflow-y:auto}' +
  '.dtp-time li button{width:100%;padding:3px 0}';

export function DateTimePicker({ value, onChange, label }) {
  const [open, setOpen] = useState(false);
  // What the user is typing into the field, until it is left; null shows the date.
  const [typed, setTyped] = useState(null);
  const [month, setMonth] = useState({ year: value.getFullYear(), month: value.getMonth() });
  const box = useRef(null);
  const times = useRef(null);
  const chosen = useRef(null);

  const show = () => {
    if (open) return;
    setMonth({ year: value.getFullYear(), month: value.getMonth() });
    setOpen(true);
  };
  const close = () => {
    setOpen(false);
    setTyped(null);
  };

  // Bring the chosen time into the list's view when it opens.
  useLayoutEffect(() => {
    if (open && times.current && chosen.current) {
      times.current.scrollTop = chosen.current.offsetTop - times.current.clientHeight / 2;
    }
  }, [open]);

  const pickDay = (day) => {
    setTyped(null);
    setMonth({ year: day.getFullYear(), month: day.getMonth() });
    onChange(withDay(value, day.getFullYear(), day.getMonth(), day.getDate()));
  };
  const pickTime = (minutes) => {
    onChange(withTime(value, minutes));
    close();
  };

  const today = new Date();
  const current = minutesOf(value);
  // the list opens at the chosen time, or at the step before it
  const nearest = current - (current % STEP_MINUTES);
  return (
    <span
      class="dtp"
      ref={box}
      onFocusOut={(e) => {
        if (!box.current || !box.current.contains(e.relatedTarget)) close();
      }}
    >
      <input
        type="text"
        class="dtp-field"
        aria-label={label}
        value={typed === null ? monthDayYear(value) : typed}
        onFocus={show}
        onClick={show}
        onInput={(e) => {
          const text = e.currentTarget.value;
          setTyped(text);
          show();
          const day = readMonthDayYear(text);
          if (day) {
            setMonth({ year: day.year, month: day.month });
            onChange(withDay(value, day.year, day.month, day.day));
          }
        }}
        onKeyDown={(e) => {
          if (e.key === 'Escape' || e.key === 'Enter') close();
        }}
      />
      {open && (
        // Clicks inside must not take the focus from the field, or the field's leaving
        // would close the calendar before the click lands.
        <div class="dtp-pop" tabIndex={-1} onMouseDown={(e) => e.preventDefault()}>
          <div class="dtp-cal">
            <div class="dtp-head">
              <button type="button" aria-label="Previous Month" onClick={() => setMonth(addMonths(month.year, month.month, -1))}>
                {'\u2039'}
              </button>
              <span class="dtp-month">
                {MONTHS[month.month]} {month.year}
              </span>
              <button type="button" aria-label="Next Month" onClick={() => setMonth(addMonths(month.year, month.month, 1))}>
                {'\u203a'}
              </button>
            </div>
            <table class="dtp-grid">
              <thead>
                <tr>
                  {WEEKDAYS.map((w) => (
                    <th key={w}>{w}</th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {[0, 1, 2, 3, 4, 5].map((week) => (
                  <tr key={week}>
                    {monthGrid(month.year, month.month)
                      .slice(week * 7, week * 7 + 7)
                      .map((day) => {
                        const classes = ['dtp-day'];
                        if (day.getMonth() !== month.month) classes.push('other');
                        if (sameDay(day, today)) classes.push('today');
                        if (sameDay(day, value)) classes.push('sel');
                        return (
                          <td key={day.getDate()}>
                            <button
                              type="button"
                              class={classes.join(' ')}
                              aria-label={`${MONTHS[day.getMonth()]} ${day.getDate()}, ${day.getFullYear()}`}
                              onClick={() => pickDay(day)}
                            >
                              {day.getDate()}
                            </button>
                          </td>
                        );
                      })}
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          <div class="dtp-time">
            <div class="dtp-caption">Time</div>
            <ul ref={times}>
              {TIME_STEPS.map((minutes) => (
                <li key={minutes}>
                  <button
                    type="button"
                    class={minutes === current ? 'sel' : undefined}
                    ref={minutes === nearest ? chosen : undefined}
                    onClick={() => pickTime(minutes)}
                  >
                    {timeLabel(minutes)}
                  </button>
                </li>
              ))}
            </ul>
          </div>
        </div>
      )}
    </span>
  );
}
