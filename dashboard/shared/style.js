// Pages carry their style sheets inside their scripts (the shells link none).
export function injectStyle(css, doc = document) {
  const style = doc.createElement('style');
  style.textContent = css;
  (doc.head || doc.documentElement).appendChild(style);
  return style;
}
