// A small framework-like base that the form pages put under their own rules, so that
// headings, rules, tables and buttons look the same whatever the browser's defaults.
export const BASE_CSS =
  '*{box-sizing:border-box}' +
  'body{margin:0;font-family:-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif;' +
  'font-size:14px;line-height:1.5;color:#212529}' +
  'h1,h2,h5{margin:.5rem 0;font-weight:500;line-height:1.2}' +
  'h1{font-size:2rem}h2{font-size:1.6rem}h5{font-size:1.1rem}' +
  'hr{margin:.75rem 0;border:0;border-top:1px solid rgba(0,0,0,.2)}' +
  'table{border-collapse:collapse}' +
  'ul{margin:0 0 .5rem}' +
  'button{font:inherit;line-height:1.5;margin:0;padding:.3rem .75rem;border:1px solid #6c757d;' +
  'border-radius:.25rem;background:#f8f9fa;color:#212529;cursor:pointer}' +
  'button:hover{background:#e2e6ea}' +
  'button:disabled{opacity:.65;cursor:default}' +
  '.load-failed{margin:.5rem auto;padding:.5rem .75rem;max-width:40rem;border:1px solid #f5c2c7;' +
  'border-radius:.25rem;background:#f8d7da;color:#842029}' +
  'input{font:inherit}' +
  'button:focus-visible,input:focus-visible,select:focus-visible,.editable:focus-visible{outline:2px solid #0b5ed7;outline-offset:1px}';

// The reading pages (job, about, project, session, reports): the base, and the page in
// one boxed column in the middle, coloured as the boxes of the form pages.
export const PAGE_CSS =
  BASE_CSS +
  'body{padding:0 1rem}' +
  '#root{max-width:52rem;margin:1rem auto;padding:.75rem 1rem;border:2px solid black;border-radius:4px;background:#cc9966}' +
  'h3{margin:.25rem 0 .75rem;font-size:1.4rem;font-weight:500}' +
  'h4{margin:.5rem 0;font-size:1.15rem;font-weight:500}' +
  'input[type=text]{padding:.15rem .35rem;border:1px solid #6c757d;border-radius:.25rem;max-width:100%}' +
  '.badge{display:inline-block;padding:0 .5rem;border-radius:.25rem;background:slateblue;color:#fff;font-weight:bold}' +
  'button[aria-pressed=true]{background:slateblue;border-color:slateblue;color:#fff}';
