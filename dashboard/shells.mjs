// The HTML shell of every page. A shell is written for each page module that exists,
// so a new page needs only its module; its row here is already in place.

const EDGE = 'IE=edge,chrome=1';

// title, X-UA-Compatible content, whether the head carries the two no-cache entries.
// The spellings of the compatibility values differ on purpose; keep them byte for byte.
export const SHELLS = {
  about: { title: '', compat: EDGE, cache: false },
  config: { title: 'Vantrel', compat: 'IE=Edge,chrome=1', cache: true },
  index: { title: '', compat: EDGE, cache: true },
  job: { title: 'Job', compat: EDGE, cache: false },
  machine: { title: 'I/O Configuration', compat: 'IE=Edge, chome=1', cache: true },
  project: { title: '', compat: EDGE, cache: false },
  reports: { title: '', compat: EDGE, cache: false },
  session: { title: '', compat: EDGE, cache: false },
  warning: { notice: true },
  z_warning: { notice: true },
};

const escape = (text) =>
  text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

function pageShell(page, { title, compat, cache }) {
  return [
    '<!DOCTYPE html>',
    '<html lang="en">',
    '<head>',
    '<meta charset="UTF-8">',
    '<meta http-equiv="Content-Type" content="text/html; charset=utf-8">',
    `<meta http-equiv="X-UA-Compatible" content="${escape(compat)}">`,
    `<title>${escape(title)}</title>`,
    ...(cache ? ['<meta http-equiv="Pragma" content="no-cache">', '<meta http-equiv="Expires" content="-1">'] : []),
    '</head>',
    '<body>',
    '<div id="root"></div>',
    `<script src="./${page}.js"></script>`,
    '</body>',
    '</html>',
    '',
  ].join('\n');
}

// The probing notices keep the layout the host window has always shown, legacy-browser
// classes and notice included.
function noticeShell(page) {
  return [
    '<!DOCTYPE html>',
    '<!--[if lt IE 7]>      <html lang="en" class="no-js lt-ie9 lt-ie8 lt-ie7"> <![endif]-->',
    '<!--[if IE 7]>         <html lang="en" class="no-js lt-ie9 lt-ie8"> <![endif]-->',
    '<!--[if IE 8]>         <html lang="en" class="no-js lt-ie9"> <![endif]-->',
    '<!--[if gt IE 8]><!--> <html lang="en" class="no-js"> <!--<![endif]-->',
    '<head>',
    '<meta charset="utf-8">',
    '<meta http-equiv="X-UA-Compatible" content="IE=edge">',
    '<title>Warning!</title>',
    '<meta name="description" content="">',
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    '</head>',
    '<body>',
    '<!--[if lt IE 7]>',
    '<p class="browsehappy">You are using an <strong>outdated</strong> browser. Please <a href="#">upgrade your browser</a> to improve your experience.</p>',
    '<![endif]-->',
    '<div style="width:480px;margin:0 auto">',
    '<div style="text-align:center;background-color:brown"><div id="caption"></div></div>',
    '<div id="msg"></div>',
    '<div style="margin-top:40px;overflow:hidden">',
    '<button id="ButtonOK" style="float:left"><p id="go"></p></button>',
    '<button id="ButtonCancel" style="float:right"><p id="nogo"></p></button>',
    '</div>',
    '</div>',
    `<script src="./${page}.js"></script>`,
    '</body>',
    '</html>',
    '',
  ].join('\n');
}

export function shellHtml(page) {
  const row = SHELLS[page];
  if (!row) throw new Error(`no shell for page "${page}"`);
  return row.notice ? noticeShell(page) : pageShell(page, row);
}
