// The menu of every page: its entries and the words for the link's state, and the menu
// as the built page scripts draw it in a DOM.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from '../build.mjs';
import { CLOSED } from '../shared/live.js';
import { isEscape, linkLine, menuEntries, MENU_PAGES, PANEL_ID, versionLine } from '../shared/menu.js';
import * as en from '../texts/en.js';
import * as zh from '../texts/zh.js';
import { dispatch, elements, fakeSocketClass, fakeXhrClass, listeners, LIVE_DOWN, LIVE_UP, loadPage, stateMessage } from '../test-support/browser.mjs';
import { asSet, MENU_ROWS } from '../test-support/pages.mjs';

// The pages in the menu's order, /settings aside (the first test holds them to the
// dashboard's pages).
const PAGES = MENU_PAGES.map(([page]) => page).filter((page) => page !== 'settings');

describe('the menu\'s entries', () => {
  it('every page that stands on its own and nothing else, from the index to the settings, each at its address', () => {
    assert.deepEqual(asSet(MENU_PAGES), asSet(MENU_ROWS));
    assert.deepEqual(MENU_PAGES[0], ['index', '/']);
    assert.deepEqual(MENU_PAGES.at(-1), ['settings', '/settings']);
  });

  for (const [lang, texts] of [
    ['en', en],
    ['zh', zh],
  ]) {
    it(`${lang}: named in the page's language, the page it stands on marked and no other`, () => {
      for (const current of [...PAGES, 'settings']) {
        const entries = menuEntries(texts.menu, current);
        assert.deepEqual(entries.map((e) => e.text), MENU_PAGES.map(([page]) => texts.menu[page]));
        assert.deepEqual(entries.filter((e) => e.current).map((e) => e.page), [current]);
      }
      assert.equal(new Set(MENU_PAGES.map(([page]) => texts.menu[page])).size, MENU_PAGES.length, 'two entries read alike');
    });
  }
});

describe('the link\'s state in the menu', () => {
  const t = en.menu;
  // [what, the channel's latest, mark, words]
  const cases = [
    ['connected', LIVE_UP, 'up', 'Machine 127.0.0.1:8081: connected'],
    ['being made', stateMessage('connecting'), 'coming', 'Machine 127.0.0.1:8081: connecting'],
    ['not connected', LIVE_DOWN, 'down', 'Machine 127.0.0.1:8081: not connected'],
    ['no address known', { ...LIVE_DOWN, machine: '' }, 'down', 'Machine ?: not connected'],
    ['the add-on gone (the channel closed)', CLOSED, 'silent', t.silent],
    ['nothing heard yet', null, 'unknown', t.unknown],
  ];
  for (const [what, message, mark, text] of cases) it(what, () => assert.deepEqual(linkLine(t, message), { mark, text }));

  it('each state has a mark of its own, in both languages', () => {
    for (const texts of [en, zh]) {
      const lines = [LIVE_UP, stateMessage('connecting'), LIVE_DOWN, CLOSED, null].map((m) => linkLine(texts.menu, m));
      assert.equal(new Set(lines.map((l) => l.mark)).size, 5);
      assert.equal(new Set(lines.map((l) => l.text)).size, 5);
    }
    assert.equal(linkLine(zh.menu, LIVE_UP).text, '机器 127.0.0.1:8081：已连接');
  });

  it('the version once the add-on has named it', () => {
    assert.equal(versionLine(en.menu, '1.4.0'), 'Add-on version 1.4.0');
    assert.equal(versionLine(zh.menu, '1.4.0'), '插件版本 1.4.0');
    assert.equal(versionLine(en.menu, ''), null);
  });

  it('Escape closes it, in either spelling browsers use', () => {
    assert.deepEqual(['Escape', 'Esc', 'Enter', 'x'].map(isEscape), [true, true, false, false]);
  });
});

describe('the menu on the built pages', () => {
  let out;
  before(async () => {
    out = mkdtempSync(join(tmpdir(), 'dashboard-menu-'));
    await build({ out });
  });
  after(() => rmSync(out, { recursive: true, force: true }));

  function memoryStore() {
    const map = new Map();
    return { getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, String(v)) };
  }

  // The page's shell, then its script, with a channel the test drives.
  function openPage(folder, page) {
    const sockets = [];
    const { doc } = loadPage(readFileSync(join(out, folder, `${page}.html`), 'utf8'), readFileSync(join(out, folder, `${page}.js`), 'utf8'), {
      XMLHttpRequest: fakeXhrClass([]),
      WebSocket: fakeSocketClass(sockets),
      location: { protocol: 'http:', host: '127.0.0.1:8082' },
      sessionStorage: memoryStore(),
      AbortController,
      FormData,
      alert: () => {},
      setTimeout: (fn, ms) => setTimeout(fn, ms).unref(),
      clearTimeout,
      queueMicrotask,
      console: { ...console, error: () => {} },
    });
    const menu = () => doc.getElementById('site-menu');
    const find = (test) => elements(menu()).filter(test);
    const button = () => find((e) => e.localName === 'button')[0];
    const panel = () => doc.getElementById(PANEL_ID);
    return { doc, sockets, menu, find, button, panel };
  }

  const tick = () => new Promise((resolve) => setTimeout(resolve, 20));
  async function until(condition) {
    for (let i = 0; i < 100 && !condition(); i++) await tick();
    assert.ok(condition(), 'the menu did not get there');
  }
  const isOpen = (page) => page.panel().getAttribute('hidden') === null && page.panel().hidden !== true;

  for (const [folder, texts] of [
    ['en', en],
    ['zh_cn', zh],
  ]) {
    for (const name of PAGES) {
      it(`${name} (${folder}): a button that opens the pages' links, this page marked; the page's own elements where they were`, async () => {
        const page = openPage(folder, name);
        await until(() => page.menu() && page.button());
        const { body, documentElement } = page.doc;
        assert.deepEqual([...documentElement.children].map((e) => e.localName), ['head', 'div', 'body']);
        assert.equal(documentElement.children[1], page.menu(), 'the menu comes before the body, the first stop of Tab');
        assert.ok(!body.contains(page.menu()), 'the page\'s body holds only what it always held');
        const button = page.button();
        assert.equal(button.getAttribute('type'), 'button');
        assert.equal(button.getAttribute('aria-controls'), PANEL_ID);
        assert.equal(button.getAttribute('aria-expanded'), 'false');
        assert.equal(button.getAttribute('aria-label'), texts.menu.button);
        assert.equal(button.textContent, '', 'marks only: the name is its label');
        assert.ok(!isOpen(page), 'closed as the page opens');

        const [nav] = page.find((e) => e.localName === 'nav');
        assert.equal(nav.getAttribute('aria-label'), texts.menu.pages);
        const links = elements(nav).filter((e) => e.localName === 'a');
        assert.deepEqual(
          links.map((a) => [a.getAttribute('href'), a.textContent]),
          MENU_PAGES.map(([p, href]) => [href, texts.menu[p]]),
        );
        assert.deepEqual(links.filter((a) => a.getAttribute('aria-current') === 'page').map((a) => a.textContent), [texts.menu[name]]);
        assert.equal(page.find((e) => ['li', 'ul', 'ol', 'h1', 'h2', 'h3'].includes(e.localName)).length, 0, 'no element the pages\' own lists and headings are found by');

        button.click();
        await until(() => isOpen(page));
        assert.equal(page.button().getAttribute('aria-expanded'), 'true');
        // Escape from inside the panel closes it and gives the focus back to the button
        links[3].focus();
        const esc = dispatch(links[3], 'keydown', { key: 'Escape' });
        await until(() => !isOpen(page));
        assert.equal(esc.defaultPrevented, true);
        assert.equal(page.button().getAttribute('aria-expanded'), 'false');
        assert.equal(page.doc.activeElement, page.button());
      });
    }

    it(`the warnings (${folder}) are the machine's dialogs: no menu`, () => {
      for (const name of ['warning', 'z_warning']) {
        const page = openPage(folder, name);
        assert.equal(page.menu(), null, name);
        assert.equal(page.sockets.length, 0, `${name} opens no channel`);
      }
    });

    it(`the link's state and the version follow the channel (${folder})`, async () => {
      const page = openPage(folder, 'project');
      const facts = () => page.find((e) => e.localName === 'p').map((p) => p.textContent);
      const mark = () => page.find((e) => (e.getAttribute('class') || '').startsWith('mark'))[0].getAttribute('class');
      await until(() => page.sockets.length === 1);
      assert.deepEqual(facts(), [texts.menu.unknown]);
      page.sockets[0].accept().receive(LIVE_UP);
      await until(() => facts().length === 2);
      assert.deepEqual(facts(), [linkLine(texts.menu, LIVE_UP).text, versionLine(texts.menu, LIVE_UP.version)]);
      assert.equal(mark(), 'mark up');
      page.sockets[0].receive(LIVE_DOWN);
      await until(() => mark() === 'mark down');
      assert.equal(facts()[0], linkLine(texts.menu, LIVE_DOWN).text);
      page.sockets[0].drop();
      await until(() => mark() === 'mark silent');
      assert.deepEqual(facts(), [texts.menu.silent, versionLine(texts.menu, LIVE_UP.version)], 'the version stays known');
      assert.equal(page.button().getAttribute('title'), texts.menu.silent);
    });
  }

  it('a press outside the open menu closes it; one inside does not', async () => {
    const page = openPage('en', 'about');
    await until(() => page.button());
    page.button().click();
    await until(() => isOpen(page));
    const inside = page.find((e) => e.localName === 'a')[0];
    assert.ok(listeners(page.doc).mousedown > 0, 'the open menu listens for presses');
    dispatch(inside, 'mousedown');
    await tick();
    assert.ok(isOpen(page));
    dispatch(page.doc.getElementById('root'), 'mousedown');
    await until(() => !isOpen(page));
    assert.equal(listeners(page.doc).mousedown, undefined, 'nothing left listening once it is closed');
  });

  it('focus gone from the menu to the page closes it', async () => {
    const page = openPage('en', 'about');
    await until(() => page.button());
    page.button().click();
    await until(() => isOpen(page));
    const link = page.find((e) => e.localName === 'a').at(-1);
    dispatch(link, 'focusout', { relatedTarget: page.find((e) => e.localName === 'a')[0] });
    await tick();
    assert.ok(isOpen(page), 'from one link to the next it stays');
    dispatch(link, 'focusout', { relatedTarget: page.doc.getElementById('root') });
    await until(() => !isOpen(page));
  });
});
