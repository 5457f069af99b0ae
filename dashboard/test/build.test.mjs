import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { createHash } from 'node:crypto';
import { build, findPages, OWN_PAGE_SCRIPTS } from '../build.mjs';
import * as en from '../texts/en.js';
import * as zh from '../texts/zh.js';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..');
const FOLDERS = ['en', 'de', 'zh_cn', 'zh_tw'];
const ALL_NAMES = `about.html, about.js, android-chrome-192x192.png, android-chrome-512x512.png, apple-touch-icon.png,
  browserconfig.xml, config.html, config.js, favicon-16x16.png, favicon-32x32.png, favicon.ico, index.html, index.js,
  job.html, job.js, machine.html, machine.js, mstile-150x150.png, project.html, project.js, reports.html, reports.js,
  safari-pinned-tab.svg, session.html, session.js, settings.js, site.webmanifest, warning.html, warning.js,
  z_warning.html, z_warning.js`.split(/,\s*/);
const PAGES = ['about', 'config', 'index', 'job', 'machine', 'project', 'reports', 'session', 'warning', 'z_warning'];
// The scripts of the pages the add-on makes itself (its /settings page): one per variant, as the pages' are.
const OWN_SCRIPTS = ['settings.js'];
const STATIC_NAMES = ALL_NAMES.filter((n) => !OWN_SCRIPTS.includes(n) && !PAGES.some((p) => n === `${p}.html` || n === `${p}.js`));
// Text groups that are not a page's own but that pages share.
const SHARED_GROUPS = Object.keys(en).filter((g) => !PAGES.includes(g));

const hasModule = (page) => existsSync(join(ROOT, 'pages', `${page}.jsx`)) || existsSync(join(ROOT, 'pages', `${page}.js`));

// A text as esbuild prints it into an ASCII-only script.
const printed = (text) =>
  JSON.stringify(text).replace(/[^\x00-\x7f]/g, (c) => `\\u${c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}`);

const count = (text, part) => text.split(part).length - 1;

let out;
const file = (folder, name) => readFileSync(join(out, folder, name));

before(async () => {
  out = mkdtempSync(join(tmpdir(), 'dashboard-build-'));
  await build({ out });
});
after(() => rmSync(out, { recursive: true, force: true }));

describe('build output', () => {
  it('writes the four language folders and nothing else', () => {
    assert.deepEqual(readdirSync(out).sort(), [...FOLDERS].sort());
  });

  it('each folder holds the static files, both files of every page that has a module and the own pages\' scripts', () => {
    assert.deepEqual(Object.keys(OWN_PAGE_SCRIPTS).map((name) => `${name}.js`), OWN_SCRIPTS);
    const expected = [...STATIC_NAMES, ...OWN_SCRIPTS, ...PAGES.filter(hasModule).flatMap((p) => [`${p}.html`, `${p}.js`])].sort();
    for (const folder of FOLDERS) assert.deepEqual(readdirSync(join(out, folder)).sort(), expected, folder);
  });

  it('has a module for every one of the ten pages', () => {
    assert.deepEqual(PAGES.filter((p) => !hasModule(p)), []);
  });

  it('the job and reports pages are in all four folders, one Chinese script for three', () => {
    for (const page of ['job', 'reports']) {
      assert.ok(hasModule(page), `pages/${page}.jsx is missing`);
      for (const folder of FOLDERS) {
        for (const name of [`${page}.html`, `${page}.js`]) assert.ok(existsSync(join(out, folder, name)), `${folder}/${name}`);
      }
      for (const folder of ['de', 'zh_tw']) assert.ok(file(folder, `${page}.js`).equals(file('zh_cn', `${page}.js`)), `${folder}/${page}.js`);
      assert.ok(!file('en', `${page}.js`).equals(file('zh_cn', `${page}.js`)), `${page}.js has one variant only`);
    }
  });

  it('the I/O configuration and configuration pages are in all four folders, one Chinese script for three', () => {
    for (const page of ['machine', 'config']) {
      assert.ok(hasModule(page), `pages/${page}.jsx is missing`);
      for (const folder of FOLDERS) {
        for (const name of [`${page}.html`, `${page}.js`]) assert.ok(existsSync(join(out, folder, name)), `${folder}/${name}`);
      }
      for (const folder of ['de', 'zh_tw']) assert.ok(file(folder, `${page}.js`).equals(file('zh_cn', `${page}.js`)), `${folder}/${page}.js`);
      assert.ok(!file('en', `${page}.js`).equals(file('zh_cn', `${page}.js`)), `${page}.js has one variant only`);
      assert.match(file('zh_tw', `${page}.html`).toString('utf8'), new RegExp(`<script src="\\./${page}\\.js"></script>`));
    }
  });

  it('with all ten pages and the settings script: 31 files a folder, 124 in all, 42 distinct contents', () => {
    const digest = (folder, name) => createHash('sha256').update(file(folder, name)).digest('hex');
    const distinct = new Set();
    let entries = 0;
    for (const folder of FOLDERS) {
      const names = readdirSync(join(out, folder)).sort();
      assert.deepEqual(names, [...ALL_NAMES].sort(), folder);
      entries += names.length;
      for (const name of names) distinct.add(digest(folder, name));
    }
    assert.equal(entries, 124);
    // 10 shells and 10 static files shared by all, 11 English and 11 Chinese scripts
    assert.equal(distinct.size, 42);
    for (const name of ALL_NAMES) {
      const same = name.endsWith('.js') ? ['zh_cn', 'de', 'zh_tw'] : FOLDERS;
      for (const folder of same.slice(1)) assert.equal(digest(folder, name), digest(same[0], name), `${folder}/${name}`);
    }
  });

  it('every file that is not a script is byte-identical in all four folders', () => {
    for (const name of readdirSync(join(out, 'en')).filter((n) => !n.endsWith('.js'))) {
      for (const folder of FOLDERS.slice(1)) assert.ok(file('en', name).equals(file(folder, name)), `${folder}/${name}`);
    }
  });

  it('static files are copied unchanged', () => {
    for (const name of STATIC_NAMES) assert.ok(file('zh_cn', name).equals(readFileSync(join(ROOT, 'static', name))), name);
  });

  it('de and zh_tw get the same scripts as zh_cn', () => {
    for (const name of readdirSync(join(out, 'zh_cn')).filter((n) => n.endsWith('.js'))) {
      assert.ok(file('de', name).equals(file('zh_cn', name)), `de/${name}`);
      assert.ok(file('zh_tw', name).equals(file('zh_cn', name)), `zh_tw/${name}`);
    }
  });

  // The settings script has a group of its own too, so it is checked as the pages are.
  for (const page of [...PAGES.filter(hasModule), ...OWN_SCRIPTS.map((name) => name.replace(/\.js$/, ''))]) {
    it(`${page}.js: the two variants differ in their texts only`, () => {
      const english = file('en', `${page}.js`).toString('latin1');
      let chinese = file('zh_cn', `${page}.js`).toString('latin1');
      assert.notEqual(chinese, english);
      // The page's own group, and the shared groups whose texts it carries.
      const groups = [...new Set([page, ...SHARED_GROUPS.filter((g) => english.includes(printed(Object.values(en[g])[0])))])];
      // A text that two groups hold alike (the menu names the pages as their titles do) is one text.
      const alike = new Set();
      const texts = groups
        .flatMap((g) => Object.keys(en[g]).map((key) => [g, key]))
        .filter(([g, key]) => !alike.has(`${en[g][key]}\n${zh[g][key]}`) && alike.add(`${en[g][key]}\n${zh[g][key]}`));
      texts.sort(([g1, a], [g2, b]) => zh[g2][b].length - zh[g1][a].length);
      for (const [group, key] of texts) {
        const [enText, zhText] = [printed(en[group][key]), printed(zh[group][key])];
        assert.ok(english.includes(enText), `en/${page}.js lacks ${group}.${key}`);
        assert.ok(chinese.includes(zhText), `zh_cn/${page}.js lacks ${group}.${key}`);
        assert.ok(!english.includes(zhText), `en/${page}.js holds a Chinese text`);
        // An English text may also stand in the code as data (machine_io's "Tray"); what
        // must not happen is the text itself left in English in the Chinese script.
        assert.equal(count(chinese, enText) + count(chinese, zhText), count(english, enText), `zh_cn/${page}.js holds an English text`);
        chinese = chinese.split(zhText).join(enText);
      }
      assert.equal(chinese, english);
    });
  }

  it('scripts are single classic scripts: no modules, loaders or source maps', () => {
    for (const folder of ['en', 'zh_cn']) {
      for (const name of readdirSync(join(out, folder)).filter((n) => n.endsWith('.js'))) {
        const source = file(folder, name).toString('utf8');
        assert.doesNotThrow(() => new vm.Script(source, { filename: name }), `${folder}/${name} does not compile as a script`);
        assert.doesNotMatch(source, /\brequire\(|\bimport\(|sourceMappingURL/, `${folder}/${name}`);
        assert.match(source, /^[\x00-\x7f]*$/, `${folder}/${name} is not ASCII`);
      }
    }
  });

  // The program carries each distinct content once (tools/bundle-gen): about 605 KB now,
  // each page script with its own menu and push channel. The bound catches a doubling,
  // such as the four folders' copies no longer shared;
  // tests/unit/bundle_test.cpp checks the copy linked into the program.
  it('the distinct contents, as the program carries them, stay under 800 KB', () => {
    const contents = new Map();
    for (const folder of FOLDERS) {
      for (const name of readdirSync(join(out, folder))) {
        const bytes = file(folder, name);
        contents.set(createHash('sha256').update(bytes).digest('hex'), bytes.length);
      }
    }
    const total = [...contents.values()].reduce((sum, n) => sum + n, 0);
    assert.ok(total > 300_000 && total < 800_000, `${total} bytes`);
  });

  it('a second build gives the same bytes', async () => {
    const again = mkdtempSync(join(tmpdir(), 'dashboard-build-'));
    try {
      await build({ out: again });
      for (const folder of FOLDERS) {
        for (const name of readdirSync(join(out, folder))) {
          assert.ok(readFileSync(join(again, folder, name)).equals(file(folder, name)), `${folder}/${name}`);
        }
      }
    } finally {
      rmSync(again, { recursive: true, force: true });
    }
  });

  it('a rebuild into the same folder leaves no stale files', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'dashboard-build-'));
    try {
      mkdirSync(join(dir, 'en'));
      writeFileSync(join(dir, 'en', 'old.js'), 'stale');
      await build({ out: dir });
      assert.equal(existsSync(join(dir, 'en', 'old.js')), false);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('manifest and tile file', () => {
  it('site.webmanifest has its members in order', () => {
    const manifest = JSON.parse(file('en', 'site.webmanifest').toString('utf8'));
    assert.deepEqual(Object.keys(manifest), ['name', 'short_name', 'icons', 'theme_color', 'background_color', 'display']);
    assert.deepEqual(manifest, {
      name: '',
      short_name: '',
      icons: [
        { src: '/android-chrome-192x192.png', sizes: '192x192', type: 'image/png' },
        { src: '/android-chrome-512x512.png', sizes: '512x512', type: 'image/png' },
      ],
      theme_color: '#ffffff',
      background_color: '#ffffff',
      display: 'standalone',
    });
    for (const icon of manifest.icons) assert.deepEqual(Object.keys(icon), ['src', 'sizes', 'type']);
  });

  // Elements as [name, attributes, children]; text as strings. Enough XML for this file.
  function parseXml(text) {
    const declaration = text.match(/^<\?xml\s+([^?]*)\?>/);
    const tokens = text.slice(declaration ? declaration[0].length : 0).match(/<[^>]+>|[^<]+/g);
    const root = [null, {}, []];
    const stack = [root];
    for (const token of tokens) {
      const top = stack.at(-1);
      if (token.startsWith('</')) {
        assert.equal(token.slice(2, -1).trim(), top[0], 'closing tag');
        stack.pop();
      } else if (token.startsWith('<')) {
        const [, name, rest] = token.match(/^<([\w:]+)([^>]*?)\/?>$/);
        const attrs = Object.fromEntries([...rest.matchAll(/([\w:]+)="([^"]*)"/g)].map((m) => [m[1], m[2]]));
        const element = [name, attrs, []];
        top[2].push(element);
        if (!token.endsWith('/>')) stack.push(element);
      } else if (token.trim()) {
        top[2].push(token.trim());
      }
    }
    assert.equal(stack.length, 1, 'unclosed element');
    return { declaration: declaration && declaration[1], root: root[2] };
  }

  it('browserconfig.xml is the tile configuration', () => {
    const { declaration, root } = parseXml(file('en', 'browserconfig.xml').toString('utf8'));
    assert.match(declaration, /version="1\.0"/);
    assert.match(declaration, /encoding="utf-8"/i);
    assert.deepEqual(root, [
      ['browserconfig', {}, [
        ['msapplication', {}, [
          ['tile', {}, [
            ['square150x150logo', { src: '/mstile-150x150.png' }, []],
            ['TileColor', {}, ['#da532c']],
          ]],
        ]],
      ]],
    ]);
  });
});

describe('page discovery', () => {
  // A copy of the sources in a scratch folder, sharing the installed packages.
  function scratchRoot() {
    const dir = mkdtempSync(join(tmpdir(), 'dashboard-src-'));
    for (const sub of ['pages', 'settings', 'shared', 'texts', 'static']) cpSync(join(ROOT, sub), join(dir, sub), { recursive: true });
    symlinkSync(join(ROOT, 'node_modules'), join(dir, 'node_modules'), 'dir');
    return dir;
  }

  it('a new module in pages/ is enough for its shell and scripts', async () => {
    const src = scratchRoot();
    const dest = join(src, 'out');
    try {
      writeFileSync(
        join(src, 'pages', 'job.jsx'),
        "import { render } from 'preact';\nrender(<p>job page</p>, document.getElementById('root'));\n",
      );
      assert.ok(findPages(src).some((p) => p.name === 'job'));
      await build({ out: dest, root: src });
      for (const folder of FOLDERS) {
        assert.match(readFileSync(join(dest, folder, 'job.html'), 'utf8'), /<title>Job<\/title>/);
        assert.match(readFileSync(join(dest, folder, 'job.js'), 'utf8'), /job page/);
      }
    } finally {
      rmSync(src, { recursive: true, force: true });
    }
  });

  it('helpers in sub-folders of pages/ are not pages', () => {
    const names = findPages(ROOT).map((p) => p.name);
    assert.ok(names.includes('warning'));
    assert.ok(!names.includes('fill') && !names.includes('items'));
  });

  it('a text that neither table holds stops the build', async () => {
    const src = scratchRoot();
    try {
      writeFileSync(join(src, 'pages', 'session.jsx'), 'document.title = TEXTS.session.sentense;\n');
      await assert.rejects(build({ out: join(src, 'out'), root: src }), /TEXTS\.session\.sentense/);
    } finally {
      rmSync(src, { recursive: true, force: true });
    }
  });

  it('a page module without a catalogue row stops the build', async () => {
    const src = scratchRoot();
    try {
      writeFileSync(join(src, 'pages', 'extra.jsx'), 'export {};\n');
      await assert.rejects(build({ out: join(src, 'out'), root: src }), /extra/);
      assert.equal(existsSync(join(src, 'out')), false);
    } finally {
      rmSync(src, { recursive: true, force: true });
    }
  });
});
