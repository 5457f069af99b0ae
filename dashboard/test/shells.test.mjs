import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { shellHtml, SHELLS } from '../shells.mjs';

// The page catalogue: [page, title, X-UA-Compatible content, no-cache entries]
const CATALOGUE = [
  ['about', '', 'IE=edge,chrome=1', false],
  ['config', 'Vantrel', 'IE=Edge,chrome=1', true],
  ['index', '', 'IE=edge,chrome=1', true],
  ['job', 'Job', 'IE=edge,chrome=1', false],
  ['machine', 'I/O Configuration', 'IE=Edge, chome=1', true],
  ['project', '', 'IE=edge,chrome=1', false],
  ['reports', '', 'IE=edge,chrome=1', false],
  ['session', '', 'IE=edge,chrome=1', false],
];

const metas = (html) => [...html.matchAll(/<meta\s+([^>]*?)\s*\/?>/g)].map((m) => attrs(m[1]));
function attrs(text) {
  const out = {};
  for (const m of text.matchAll(/([\w-]+)="([^"]*)"/g)) out[m[1].toLowerCase()] = m[2];
  return out;
}
const httpEquiv = (html, name) =>
  metas(html).filter((m) => (m['http-equiv'] || '').toLowerCase() === name.toLowerCase());

describe('page shells', () => {
  it('there is a shell for each of the ten pages and no other', () => {
    assert.deepEqual(Object.keys(SHELLS).sort(), [...CATALOGUE.map((c) => c[0]), 'warning', 'z_warning'].sort());
  });

  for (const [page, title, compat, cache] of CATALOGUE) {
    describe(page, () => {
      const html = shellHtml(page);
      const head = html.slice(html.indexOf('<head>'), html.indexOf('</head>'));
      const body = html.slice(html.indexOf('<body>') + 6, html.indexOf('</body>'));

      it('is an English HTML5 document', () => {
        assert.match(html, /^<!DOCTYPE html>\n<html lang="en">\n<head>/);
        assert.match(html, /<\/html>\n$/);
      });

      it('declares UTF-8 twice and its compatibility mode exactly', () => {
        assert.deepEqual(metas(head)[0], { charset: 'UTF-8' });
        assert.deepEqual(httpEquiv(head, 'Content-Type'), [{ 'http-equiv': 'Content-Type', content: 'text/html; charset=utf-8' }]);
        assert.deepEqual(httpEquiv(head, 'X-UA-Compatible'), [{ 'http-equiv': 'X-UA-Compatible', content: compat }]);
      });

      it(`has the title ${JSON.stringify(title)}`, () => {
        const titles = [...head.matchAll(/<title>([^<]*)<\/title>/g)].map((m) => m[1]);
        assert.deepEqual(titles, [title]);
      });

      it(cache ? 'carries the no-cache entries' : 'carries no cache entries', () => {
        const pragma = httpEquiv(head, 'Pragma').map((m) => m.content);
        const expires = httpEquiv(head, 'Expires').map((m) => m.content);
        assert.deepEqual(pragma, cache ? ['no-cache'] : []);
        assert.deepEqual(expires, cache ? ['-1'] : []);
      });

      it('has an empty root element and, last, its own script by relative address', () => {
        assert.equal(body.trim(), `<div id="root"></div>\n<script src="./${page}.js"></script>`);
      });

      it('links no icon, manifest or style sheet', () => {
        assert.doesNotMatch(html, /<link\b/);
      });
    });
  }
});

describe('warning shells', () => {
  for (const page of ['warning', 'z_warning']) {
    describe(page, () => {
      const html = shellHtml(page);
      const ids = [...html.matchAll(/\bid="([^"]+)"/g)].map((m) => m[1]);

      it('gives old browsers their classes through conditional comments', () => {
        assert.match(html, /<!--\[if lt IE 7\]>\s*<html lang="en" class="no-js lt-ie9 lt-ie8 lt-ie7">\s*<!\[endif\]-->/);
        assert.match(html, /<!--\[if IE 7\]>\s*<html lang="en" class="no-js lt-ie9 lt-ie8">\s*<!\[endif\]-->/);
        assert.match(html, /<!--\[if IE 8\]>\s*<html lang="en" class="no-js lt-ie9">\s*<!\[endif\]-->/);
        assert.match(html, /<!--\[if gt IE 8\]><!-->\s*<html lang="en" class="no-js">\s*<!--<!\[endif\]-->/);
      });

      it('has the head entries of the notice', () => {
        assert.deepEqual(metas(html), [
          { charset: 'utf-8' },
          { 'http-equiv': 'X-UA-Compatible', content: 'IE=edge' },
          { name: 'description', content: '' },
          { name: 'viewport', content: 'width=device-width, initial-scale=1' },
        ]);
        assert.match(html, /<title>Warning!<\/title>/);
      });

      it('shows the upgrade notice to browsers below version 7 only', () => {
        const notice = /<!--\[if lt IE 7\]>\s*<p class="browsehappy">You are using an <strong>outdated<\/strong> browser\. Please <a href="#">upgrade your browser<\/a> to improve your experience\.<\/p>\s*<!\[endif\]-->/;
        assert.match(html, notice);
      });

      it('holds the four elements and two host buttons in order', () => {
        assert.deepEqual(ids, ['caption', 'msg', 'ButtonOK', 'go', 'ButtonCancel', 'nogo']);
        assert.match(html, /<button id="ButtonOK" style="float:left"><p id="go"><\/p><\/button>/);
        assert.match(html, /<button id="ButtonCancel" style="float:right"><p id="nogo"><\/p><\/button>/);
        assert.match(html, /<div style="width:480px;margin:0 auto">/);
        assert.match(html, /background-color:brown/);
        assert.match(html, /<div style="margin-top:40px;overflow:hidden">/);
      });

      it('loads its own script last', () => {
        assert.match(html, new RegExp(`<script src="\\./${page}\\.js"></script>\\n</body>\\n</html>\\n$`));
      });
    });
  }

  it('the two differ only in the script they load', () => {
    assert.equal(shellHtml('z_warning').replace('./z_warning.js', './warning.js'), shellHtml('warning'));
  });
});

it('a page without a catalogue row has no shell', () => {
  assert.throws(() => shellHtml('nosuch'), /no shell/);
});
