// The menu as an operator meets it: a small button in the window's top right corner on
// every page that stands on its own and on /settings, that opens the pages' links, the
// link's state and the add-on's version. It is reached and used by the keyboard alone,
// leads from every page to every other and back from /settings, and, closed, neither
// moves nor covers anything the page shows.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';
import * as en from '../../dashboard/texts/en.js';
import * as zh from '../../dashboard/texts/zh.js';
import { MENU_PAGES } from '../../dashboard/shared/menu.js';
import { asSet, MENU_ROWS } from '../../dashboard/test-support/pages.mjs';
import { afterPaint, ORIGIN, until, useStack } from './harness.mjs';

const TEXTS = { en, zh };
const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The menu's entries by name and address, in its order; the tests hold them to the
// dashboard's pages.
const ENTRIES = MENU_PAGES;
const entry = (name) => ENTRIES.find(([page]) => page === name);
const BUTTON = '#site-menu button';
const PANEL = '#site-menu-panel';

// Every ordered pair of entries, once each, as one walk from page to page (each page is
// left as often as it is reached, so the walk exists): 72 steps instead of 72 returns.
function everyPairWalk(count) {
  const left = Array.from({ length: count }, (_, from) => Array.from({ length: count }, (_, to) => to).filter((to) => to !== from));
  const stack = [0];
  const walk = [];
  while (stack.length) {
    const at = stack.at(-1);
    if (left[at].length) stack.push(left[at].shift());
    else walk.push(stack.pop());
  }
  return walk.reverse();
}

// What the menu shows: open or not, the links, the current one, the facts under them.
const menuState = (page) =>
  page.evaluate(
    (button, panel) => {
      const b = document.querySelector(button);
      const p = document.querySelector(panel);
      return {
        expanded: b.getAttribute('aria-expanded'),
        controls: b.getAttribute('aria-controls'),
        label: b.getAttribute('aria-label'),
        shown: p.getClientRects().length > 0,
        navLabel: p.querySelector('nav').getAttribute('aria-label'),
        links: [...p.querySelectorAll('nav a')].map((a) => [a.getAttribute('href'), a.textContent]),
        current: [...p.querySelectorAll('a[aria-current="page"]')].map((a) => a.getAttribute('href')),
        facts: [...p.querySelectorAll('p')].map((x) => x.textContent),
        focused: document.activeElement === b ? 'button' : document.activeElement.getAttribute('href'),
      };
    },
    BUTTON,
    PANEL,
  );

describe('the menu', { timeout: 140000 }, () => {
  const stack = useStack();

  test('from every page to every other and back from /settings, by the keyboard alone', async () => {
    assert.deepEqual(asSet(ENTRIES), asSet(MENU_ROWS), 'the menu lists every page that stands on its own and /settings, and nothing else');
    const walk = everyPairWalk(ENTRIES.length);
    assert.equal(walk.length, ENTRIES.length * (ENTRIES.length - 1) + 1);
    const view = await stack.open(ENTRIES[walk[0]][1]);
    try {
      const { page } = view;
      const escaped = new Set();
      for (let step = 1; step < walk.length; step++) {
        const [from, to] = [ENTRIES[walk[step - 1]], ENTRIES[walk[step]]];
        const where = `${from[0]} to ${to[0]}`;
        // the page as it came: the menu is its first stop
        await page.waitForSelector(BUTTON);
        await page.keyboard.press('Tab');
        assert.equal((await menuState(page)).focused, 'button', `${where}: Tab does not reach the menu first`);
        await page.keyboard.press('Enter');
        await until(async () => (await menuState(page)).shown, { message: `${where}: Enter did not open it` });
        if (!escaped.has(from[0])) {
          // Escape closes it and gives the focus back, from a link as from the button
          escaped.add(from[0]);
          await page.keyboard.press('Tab');
          await page.keyboard.press('Escape');
          await until(async () => !(await menuState(page)).shown, { message: `${from[0]}: Escape left it open` });
          const closed = await menuState(page);
          assert.deepEqual([closed.expanded, closed.focused], ['false', 'button'], from[0]);
          await page.keyboard.press('Enter');
          await until(async () => (await menuState(page)).shown, { message: `${from[0]}: Enter did not open it again` });
        }
        const open = await menuState(page);
        assert.equal(open.expanded, 'true', where);
        assert.deepEqual(open.current, [from[1]], `${where}: the page it stands on is not the one marked`);
        const index = ENTRIES.indexOf(to);
        for (let i = 0; i <= index; i++) await page.keyboard.press('Tab');
        assert.equal((await menuState(page)).focused, to[1], `${where}: ${index + 1} Tabs do not reach its link`);
        const [answer] = await Promise.all([page.waitForNavigation(), page.keyboard.press('Enter')]);
        assert.equal(answer.status(), 200, where);
        assert.equal(new URL(page.url()).pathname, to[0] === 'index' ? '/index.html' : to[1], where);
      }
      assert.deepEqual(view.pageErrors, []);
      assert.deepEqual(view.dialogs, []);
    } finally {
      await view.close();
    }
  });

  for (const lang of ['en', 'zh']) {
    test(`its words, the link's state and the version (${lang}); open, it passes axe`, async () => {
      const t = TEXTS[lang].menu;
      const status = await (await fetch(`${ORIGIN}/status`)).json();
      for (const [name, path] of [entry('job'), entry('settings')]) {
        const view = await stack.open(path, { lang });
        try {
          const { page } = view;
          await page.locator(BUTTON).click();
          const state = await until(async () => {
            const now = await menuState(page);
            return now.shown && now.facts.length === 2 && now;
          }, { message: `${name}: the panel did not show the link and the version` });
          assert.deepEqual(
            { ...state, focused: undefined },
            {
              expanded: 'true',
              controls: 'site-menu-panel',
              label: t.button,
              shown: true,
              navLabel: t.pages,
              links: ENTRIES.map(([entry, href]) => [href, t[entry]]),
              current: [path],
              facts: [t.link.replace('{machine}', `127.0.0.1:${stack.sim.port}`).replace('{state}', t.connected), t.version.replace('{version}', status.version)],
              focused: undefined,
            },
            name,
          );
          if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ content: AXE });
          const found = await page.evaluate(async () => {
            const { violations } = await window.axe.run(document.getElementById('site-menu'), { resultTypes: ['violations'] });
            return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
          });
          assert.deepEqual(found, [], `${name}: the open menu`);
          // a press elsewhere on the page closes it
          await page.mouse.click(5, 300);
          await until(async () => !(await menuState(page)).shown, { message: `${name}: a press outside left it open` });
        } finally {
          await view.close();
        }
      }
    });
  }

  test('the warnings, dialogs of the machine, have no menu', async () => {
    for (const name of ['warning', 'z_warning']) {
      const view = await stack.open(`/${name}.html`);
      try {
        assert.equal(await view.page.$('#site-menu'), null, name);
      } finally {
        await view.close();
      }
    }
  });

  // Where every element of the page is, and what of it the button meets: a text, a
  // control, or the inside of a box (its border aside: at 800 px the configuration
  // page's boxes reach into the corner by their thick borders).
  const layout = (page) =>
    page.evaluate((button) => {
      const menu = document.getElementById('site-menu');
      const b = document.querySelector(button).getBoundingClientRect();
      const meets = (r) => r.width > 0 && r.height > 0 && r.left < b.right && r.right > b.left && r.top < b.bottom && r.bottom > b.top;
      const where = (e) => e.localName + (e.id ? `#${e.id}` : '') + (e.className && typeof e.className === 'string' ? `.${e.className}` : '');
      const places = [];
      const covered = [];
      for (const e of document.querySelectorAll('body *')) {
        if (menu.contains(e)) continue;
        const r = e.getBoundingClientRect();
        places.push([where(e), Math.round(r.left * 10), Math.round(r.top * 10), Math.round(r.width * 10), Math.round(r.height * 10)]);
        for (const n of e.childNodes) {
          if (n.nodeType !== 3 || !n.textContent.trim()) continue;
          const range = document.createRange();
          range.selectNodeContents(n);
          if ([...range.getClientRects()].some(meets)) covered.push(`the text "${n.textContent.trim().slice(0, 30)}" of ${where(e)}`);
        }
        if (['input', 'button', 'select', 'a', 'textarea'].includes(e.localName) && meets(r)) covered.push(where(e));
        // a box's inside: within its border (on the reading pages #root is such a box)
        const s = getComputedStyle(e);
        const left = r.left + e.clientLeft;
        const top = r.top + e.clientTop;
        const inside = { left, top, width: e.clientWidth, height: e.clientHeight, right: left + e.clientWidth, bottom: top + e.clientHeight };
        if ((s.backgroundColor !== 'rgba(0, 0, 0, 0)' || s.backgroundImage !== 'none') && meets(inside)) covered.push(`the inside of ${where(e)} ("${e.textContent.trim().slice(0, 60)}")`);
      }
      // the window's right edge: inside a scroll bar where the engine draws one beside the page
      return { places, covered, button: [b.left, b.top, b.width, b.height], right: document.documentElement.clientWidth };
    }, BUTTON);

  for (const lang of ['en', 'zh']) {
    test(`closed, it moves nothing and covers nothing the page shows, at 800, 1024 and 1280 px (${lang})`, async () => {
      for (const [name, path] of ENTRIES) {
        const view = await stack.open(path, { lang });
        try {
          const { page } = view;
          await page.waitForNetworkIdle({ idleTime: 500 });
          for (const width of [800, 1024, 1280]) {
            await page.setViewport({ width, height: 720 });
            await afterPaint(page);
            const what = `${name} at ${width} px`;
            const withMenu = await layout(page);
            assert.deepEqual(withMenu.covered, [], `${what}: the button covers the page`);
            assert.deepEqual(withMenu.button, [withMenu.right - 32, 0, 32, 16], `${what}: the button is not in the corner`);
            assert.ok(withMenu.right > width - 20, `${what}: the window is ${withMenu.right} px wide inside`);
            // the page without the menu: everything where it was
            const without = await page.evaluate(() => {
              const host = document.getElementById('site-menu');
              host.remove();
              return new Promise((done) =>
                requestAnimationFrame(() => {
                  const places = [...document.querySelectorAll('body *')].map((e) => {
                      const r = e.getBoundingClientRect();
                      const id = e.localName + (e.id ? `#${e.id}` : '') + (e.className && typeof e.className === 'string' ? `.${e.className}` : '');
                    return [id, Math.round(r.left * 10), Math.round(r.top * 10), Math.round(r.width * 10), Math.round(r.height * 10)];
                  });
                  document.documentElement.insertBefore(host, document.body);
                  done(places);
                }),
              );
            });
            assert.deepEqual(withMenu.places, without, `${what}: the menu moves the page`);
          }
          assert.deepEqual(view.pageErrors, [], name);
        } finally {
          await view.close();
        }
      }
    });
  }
});
