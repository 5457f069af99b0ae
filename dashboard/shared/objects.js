// A JSON object: not null, not an array.
export const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
