// Lines of the about list: " name:value " per member of the payload, in the order the
// answer gave them, or the single " nothing " while there is no payload. Nested values
// are written as JSON so they stay readable on one line.
export const NOTHING = ' nothing ';

export function aboutItems(payload) {
  if (payload === null || typeof payload !== 'object') return [NOTHING];
  return Object.keys(payload).map((name) => {
    const value = payload[name];
    const text = value !== null && typeof value === 'object' ? JSON.stringify(value) : String(value);
    return ` ${name}:${text} `;
  });
}
