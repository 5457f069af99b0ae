// Builds the dashboard's language folders:  node dashboard/build.mjs --out <dir>
//
// Every file directly in pages/ (name.js or name.jsx) is a page: it gets its shell
// (shells.mjs) and one self-contained script per text variant. The English variant
// goes to en, the Chinese one to de, zh_cn and zh_tw. The scripts of the pages that the
// add-on makes itself (OWN_PAGE_SCRIPTS) are built per variant too; everything in static/
// goes into all four folders unchanged.
import { copyFileSync, mkdirSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { basename, dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import * as esbuild from 'esbuild';
import { shellHtml, SHELLS } from './shells.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));

export const VARIANTS = {
  en: ['en'],
  zh: ['de', 'zh_cn', 'zh_tw'],
};
export const FOLDERS = Object.values(VARIANTS).flat();

const PAGE_FILE = /^[a-z_]+\.jsx?$/;

// Scripts of the pages that the add-on makes itself, by output name: /settings loads
// settings.js. They have no shell; their texts come from the tables as the pages' do, and
// the add-on serves each browser the folder of its language at the one address.
export const OWN_PAGE_SCRIPTS = { settings: 'settings/main.js' };

export function findPages(root = HERE) {
  const dir = join(root, 'pages');
  return readdirSync(dir)
    .filter((file) => PAGE_FILE.test(file) && statSync(join(dir, file)).isFile())
    .sort()
    .map((file) => ({ name: basename(file, extname(file)), file: join(dir, file) }));
}

// Pages write a text as TEXTS.<group>.<key>; each one is replaced by the variant's
// string literal. Texts that are injected this way, rather than imported from a module,
// leave the minifier's choice of names alone, so the two variants of a script differ in
// their texts and nothing else.
async function textDefines(root, variant) {
  const table = await import(pathToFileURL(join(root, 'texts', `${variant}.js`)).href);
  const define = {};
  for (const [group, texts] of Object.entries(table)) {
    for (const [key, text] of Object.entries(texts)) define[`TEXTS.${group}.${key}`] = JSON.stringify(text);
  }
  return define;
}

// entries: { name: source file }; texts: the variant whose table TEXTS.… come from.
async function bundle(root, entries, texts) {
  const result = await esbuild.build({
    absWorkingDir: root,
    entryPoints: entries,
    outdir: join(root, '.bundle'), // nothing is written: write is false
    write: false,
    bundle: true,
    minify: true,
    format: 'iife',
    target: 'es2017',
    platform: 'browser',
    charset: 'ascii', // Chinese texts as \u escapes: scripts read right whatever encoding the browser assumes
    legalComments: 'none',
    sourcemap: false,
    splitting: false,
    jsx: 'automatic',
    jsxImportSource: 'preact',
    define: await textDefines(root, texts),
    logLevel: 'silent',
  });
  const scripts = new Map();
  for (const out of result.outputFiles) {
    const name = basename(out.path);
    // a reference that no text replaced would be a global that does not exist
    const stray = out.text.match(/\bTEXTS\b(?:\.[\w$]+)*/);
    if (stray) throw new Error(`${name}: ${stray[0]} is not a text of texts/${texts}.js`);
    scripts.set(name, Buffer.from(out.contents));
  }
  return scripts;
}

export async function build({ out, root = HERE } = {}) {
  if (!out) throw new Error('no output folder given');
  const pages = findPages(root);
  for (const page of pages) {
    if (!SHELLS[page.name]) throw new Error(`pages/${basename(page.file)}: no shell entry for "${page.name}" in shells.mjs`);
  }
  const staticDir = join(root, 'static');
  const statics = readdirSync(staticDir).filter((f) => statSync(join(staticDir, f)).isFile()).sort();

  const pageEntries = Object.fromEntries(pages.map((p) => [p.name, p.file]));
  const ownEntries = Object.fromEntries(Object.entries(OWN_PAGE_SCRIPTS).map(([name, file]) => [name, join(root, file)]));

  const written = [];
  for (const [variant, folders] of Object.entries(VARIANTS)) {
    const scripts = await bundle(root, { ...pageEntries, ...ownEntries }, variant);
    for (const folder of folders) {
      const dir = join(out, folder);
      rmSync(dir, { recursive: true, force: true }); // no file of an earlier build survives
      mkdirSync(dir, { recursive: true });
      for (const file of statics) copyFileSync(join(staticDir, file), join(dir, file));
      for (const page of pages) {
        writeFileSync(join(dir, `${page.name}.html`), shellHtml(page.name));
        writeFileSync(join(dir, `${page.name}.js`), scripts.get(`${page.name}.js`));
      }
      for (const name of Object.keys(ownEntries)) writeFileSync(join(dir, `${name}.js`), scripts.get(`${name}.js`));
      for (const file of readdirSync(dir).sort()) {
        written.push({ folder, file, bytes: statSync(join(dir, file)).size });
      }
    }
  }
  return written;
}

function parseOut(argv) {
  const i = argv.findIndex((a) => a === '--out' || a.startsWith('--out='));
  if (i < 0) return null;
  return argv[i].startsWith('--out=') ? argv[i].slice(6) : argv[i + 1];
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const out = parseOut(process.argv.slice(2));
  if (!out) {
    console.error('usage: node dashboard/build.mjs --out <dir>');
    process.exit(2);
  }
  build({ out: resolve(out) }).then(
    (written) => {
      const total = written.reduce((sum, f) => sum + f.bytes, 0);
      console.log(`dashboard: ${written.length} files in ${FOLDERS.join(', ')} under ${resolve(out)} (${total} bytes)`);
    },
    (error) => {
      console.error(`dashboard build failed: ${error.message}`);
      process.exit(1);
    },
  );
}
