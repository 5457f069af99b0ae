// A page whose shell has an empty <title> names itself, so that tabs, history and
// screen readers can tell the pages apart.
export function titleIfNone(text, doc = document) {
  if (!doc.title.trim()) doc.title = text;
}

// Pages carry their style sheets inside their scripts (the shells link none).
export function injectStyle(css, doc = document) {
  const style = doc.createElement('style');
  style.textContent = css;
  (doc.head || doc.documentElement).appendChild(style);
  return style;
}
