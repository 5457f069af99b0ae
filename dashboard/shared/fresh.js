// A page that takes the machine's data again while the operator is editing it: a field
// that has the focus, or was changed since the last load, keeps what was typed, and the
// page says that the machine has newer values for it, with a way to take them. Written
// with h(), as the widgets are.
import { h } from 'preact';

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// Which fields take the machine's new values. keys: the page's fields; typed: what each
// holds now; loaded: what the machine gave at the last load; fresh: what it gives now;
// editing: the keys of the fields being edited (the focus is in them); newer: the keys
// said to have newer values at the last load. Answers take (the keys that take the new
// value) and newer (the kept fields for which the machine has something else than what
// they hold, now or since an earlier load).
export function heldBack({ keys, typed, loaded, fresh, editing = [], newer = [] }) {
  const take = [];
  const still = [];
  for (const key of keys) {
    const held = editing.includes(key) || !same(typed[key], loaded[key]);
    if (!held) take.push(key);
    else if (!same(fresh[key], typed[key]) && (newer.includes(key) || !same(fresh[key], loaded[key]))) still.push(key);
  }
  return { take, newer: still };
}

// The line that says so, at the end of the page, with its button.
export function NewerValues({ onTake }) {
  return h(
    'p',
    { class: 'newer-values', role: 'status' },
    TEXTS.fresh.newer,
    ' ',
    // a press keeps the focus where it is: a box being edited stays open and takes the values
    h('button', { type: 'button', onMouseDown: (e) => e.preventDefault(), onClick: onTake }, TEXTS.fresh.take),
  );
}

export const NEWER_CSS = '.newer-values{margin:.5rem 0;padding:.25rem .5rem;border-left:4px solid slateblue;background:#f4f2ff;color:#212529}';
