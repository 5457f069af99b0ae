// Numeric field checks. A field written "range a to b" admits a <= value < b; "below b"
// is the same from 0. The text is what the user typed: blanks around it are ignored and
// an empty field counts as 0, so "below" fields may be cleared while "range 1 to n" ones
// may not.

// Plain decimal notation only: no exponent, hex or "Infinity", which the machine would
// store as the typed string and not read back as the number we checked.
const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)$/;

export function readNumber(text) {
  const t = String(text == null ? '' : text).trim();
  if (t === '') return 0;
  return DECIMAL.test(t) ? Number(t) : NaN;
}

export function inRange(text, low, high) {
  const value = readNumber(text);
  return value >= low && value < high; // NaN fails both comparisons
}

export const range = (low, high) => (text) => inRange(text, low, high);

export const below = (high) => range(0, high);
