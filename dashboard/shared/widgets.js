// Inline editors bound to one option key. Each reports a change as { key, value } to
// onChange and leaves it to the page whether and how to store it; the editors that open a
// box tell onEditing(key, true) when it opens and onEditing(key, false) when it closes, so
// that the page keeps the value being edited when it takes the machine's data again. Written with h()
// rather than JSX so that the decision helpers can be loaded by node's test runner.
import { h } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';

// How an editable value looks wherever it stands; pages add their sizes and colours.
export const WIDGET_CSS =
  '.editable{font-weight:bold;text-decoration:underline;text-decoration-color:blueviolet;cursor:pointer}' +
  '.editable.disabled{cursor:default}' +
  '.editable-list{vertical-align:top}';

// What an ended edit reports: the typed text when it passes the field's check and
// differs from what is shown, otherwise null (the old value stays).
export function editOutcome(shown, typed, check) {
  if (check && !check(typed)) return null;
  return typed === shown ? null : typed;
}

// Only the keys that press a switch flip it: Escape or a stray letter from someone leaving
// the page must never change a value that the configuration page stores at once. Tab and
// Shift+Tab keep moving focus; auto-repeat would make a held key flicker.
export function isFlipKey(event) {
  if (event.repeat || event.ctrlKey || event.altKey || event.metaKey) return false;
  return event.key === 'Enter' || event.key === ' ' || event.key === 'Spacebar';
}

// The entry a choice reports, or null when nothing new was chosen.
export function choiceOutcome(entries, current, chosen) {
  if (chosen === current || chosen < 0 || chosen >= entries.length) return null;
  return entries[chosen];
}

const isEscape = (key) => key === 'Escape' || key === 'Esc';

// What assistive technology reads for a widget: the page's label for it (with its place
// when a label stands for several), else its key.
const named = (label, name, place) => ({ 'aria-label': label ? (place ? `${label} ${place}` : label) : name });

// Shown text follows the page's value, but a commit shows the new text at once,
// before the page has stored it.
function useShown(value) {
  const [shown, setShown] = useState(value);
  useEffect(() => setShown(value), [value]);
  return [shown, setShown];
}

// Tells onEditing of an edit that began or ended, and of one still open when the widget goes.
function useEditing(name, editing, onEditing) {
  const told = useRef(false);
  useLayoutEffect(() => {
    if (onEditing && told.current !== editing) onEditing(name, editing);
    told.current = editing;
  }, [editing]);
  useLayoutEffect(
    () => () => {
      if (told.current && onEditing) onEditing(name, false);
    },
    [],
  );
}

export function InlineValue({ name, label, place, value, check, disabled, onChange, onEditing }) {
  const [shown, setShown] = useShown(value == null ? '' : String(value));
  const [editing, setEditing] = useState(false);
  // What the open box holds: a render of the page meanwhile must not put back the text
  // it began with; a value the page gives anew replaces it.
  const [draft, setDraft] = useState('');
  useEffect(() => setDraft(value == null ? '' : String(value)), [value]);
  const box = useRef(null);
  // Enter and the blur that follows the box's removal must not both commit.
  const ended = useRef(false);

  useLayoutEffect(() => {
    if (editing && box.current) {
      box.current.focus();
      box.current.select();
    }
  }, [editing]);
  useEditing(name, editing, onEditing);

  if (disabled) return h('span', { class: 'editable disabled', 'aria-disabled': 'true', ...named(label, name, place) }, shown);

  const start = () => {
    ended.current = false;
    setDraft(shown);
    setEditing(true);
  };
  if (!editing) return h('span', { class: 'editable', tabIndex: 0, onClick: start, onFocus: start, ...named(label, name, place) }, shown);

  const finish = (commit) => {
    if (ended.current) return;
    ended.current = true;
    setEditing(false);
    const next = commit && box.current ? editOutcome(shown, box.current.value, check) : null;
    if (next === null) return;
    setShown(next);
    if (onChange) onChange({ key: name, value: next });
  };
  return h('input', {
    type: 'text',
    class: 'editable-box',
    ...named(label, name, place),
    ref: box,
    value: draft,
    onInput: (e) => setDraft(e.currentTarget.value),
    onKeyDown: (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        finish(true);
      } else if (isEscape(e.key)) {
        e.preventDefault();
        finish(false);
      }
    },
    onBlur: () => finish(true),
  });
}

// The words are the same in every text variant.
export function InlineToggle({ name, label, place, value, disabled, onChange }) {
  const [on, setOn] = useShown(Boolean(value));
  const text = on ? 'yes' : 'no';
  if (disabled) return h('span', { class: 'editable disabled', 'aria-disabled': 'true', ...named(label, name, place) }, text);
  const flip = () => {
    setOn(!on);
    if (onChange) onChange({ key: name, value: !on });
  };
  return h(
    'span',
    {
      class: 'editable',
      tabIndex: 0,
      role: 'switch',
      ...named(label, name, place),
      'aria-checked': on ? 'true' : 'false',
      onClick: flip,
      onKeyDown: (e) => {
        if (!isFlipKey(e)) return;
        e.preventDefault();
        flip();
      },
    },
    text,
  );
}

// entries: [{ id, text }]; index: the position of the entry to show (the page works it
// out from the stored value). Reports the chosen entry itself. fallback is the text shown
// while no entry stands at index (empty when not given).
export function InlineChoice({ name, label, place, entries, index, fallback, disabled, onChange, onEditing }) {
  const [current, setCurrent] = useShown(index);
  const [editing, setEditing] = useState(false);
  // The entry highlighted in the open list, kept as the value being typed is.
  const [highlight, setHighlight] = useState(index);
  useEffect(() => setHighlight(index), [index]);
  const list = useRef(null);
  const ended = useRef(false);

  useLayoutEffect(() => {
    if (editing && list.current) list.current.focus();
  }, [editing]);
  useEditing(name, editing, onEditing);

  const entry = entries[current];
  const text = entry ? entry.text : fallback == null ? '' : String(fallback);
  if (disabled) return h('span', { class: 'editable disabled', 'aria-disabled': 'true', ...named(label, name, place) }, text);

  const start = () => {
    ended.current = false;
    setHighlight(current);
    setEditing(true);
  };
  if (!editing) return h('span', { class: 'editable', tabIndex: 0, onClick: start, onFocus: start, ...named(label, name, place) }, text);

  const finish = (chosen) => {
    if (ended.current) return;
    ended.current = true;
    setEditing(false);
    const picked = chosen === undefined ? null : choiceOutcome(entries, current, chosen);
    if (picked === null) return;
    setCurrent(chosen);
    if (onChange) onChange({ key: name, value: picked });
  };
  // An open list box rather than a closed drop-down, so one click picks; arrow keys
  // only move the highlight and Enter takes it, Escape or leaving abandons.
  return h(
    'select',
    {
      class: 'editable-list',
      ref: list,
      ...named(label, name, place),
      size: Math.max(2, entries.length),
      value: entries[highlight] ? String(highlight) : undefined,
      onInput: () => setHighlight(list.current.selectedIndex),
      onClick: (e) => {
        if (e.target && e.target.tagName === 'OPTION') finish(list.current.selectedIndex);
      },
      onKeyDown: (e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          finish(list.current.selectedIndex);
        } else if (isEscape(e.key)) {
          e.preventDefault();
          finish(undefined);
        }
      },
      onBlur: () => finish(undefined),
    },
    entries.map((item, i) => h('option', { key: item.id, value: String(i) }, item.text)),
  );
}
