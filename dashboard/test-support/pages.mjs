// The dashboard's pages as its build finds them (every module directly in pages/), for
// the tests that must cover each of them: those whose list comes from here fail when a
// page is added or goes, rather than going on checking a list of their own.
import { readFileSync } from 'node:fs';
import { findPages } from '../build.mjs';
import { SHELLS } from '../shells.mjs';

const PAGES = findPages();

// The pages that stand on their own; the two warnings are the machine's dialogs, in the
// shell of its notices.
export const STANDALONE = PAGES.filter(({ name }) => !SHELLS[name].notice).map(({ name }) => name);

// The address the add-on serves a page at: the index at the root, the others by file.
export const addressOf = (page) => (page === 'index' ? '/' : `/${page}.html`);

// What the menu must list, in no particular order: every page that stands on its own at
// its address, and the add-on's /settings.
export const MENU_ROWS = [...STANDALONE.map((page) => [page, addressOf(page)]), ['settings', '/settings']];

// The pages that call the machine: their module shows what it knows of the machine
// through useMachine() (shared/machine-notice.js).
export const CALLERS = PAGES.filter(({ file }) => /\buseMachine\(\)/.test(readFileSync(file, 'utf8'))).map(({ name }) => name);

// Rows of pairs compared as sets: the order is the menu's own choice.
export const asSet = (rows) => rows.map((row) => JSON.stringify(row)).sort();
