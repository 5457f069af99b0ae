// The inline widgets of the option pages, on a page of their own (fixtures/) served by
// the program from an asset folder: what they show while editing, when an edit is
// committed or abandoned, and what they report to their page.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { afterPaint, buildAssetDir, countOf, startStack, textOf, textsOf } from './harness.mjs';

const ENTRY = fileURLToPath(new URL('./fixtures/widgets-page.js', import.meta.url));

describe('inline widgets', { timeout: 120000 }, () => {
  let assets;
  let stack;
  let view;
  let page;

  before(async () => {
    assets = await buildAssetDir({ widgets: { entry: ENTRY, title: 'Widgets', body: '<h1>Inline widgets</h1>\n' } });
    stack = await startStack({ assetDir: assets });
    view = await stack.open('/widgets.html');
    page = view.page;
  });
  after(async () => {
    await view?.close().catch(() => {});
    try {
      await stack?.stop();
    } finally {
      if (assets) rmSync(assets, { recursive: true, force: true });
    }
  });
  // Every test starts from the page as first shown, with nothing reported.
  beforeEach(async () => {
    await page.reload();
    await page.waitForSelector('#count .editable', { visible: true });
    await afterPaint(page);
  });

  const shown = async (row) => {
    await afterPaint(page);
    return textOf(page, `#${row} .editable`);
  };
  const reports = async () => {
    await afterPaint(page);
    return textsOf(page, '#reports li');
  };
  const box = (row) => `#${row} input`;
  const boxes = (row) => countOf(page, box(row));
  const clickAway = () => page.locator('h1').click();
  const click = (selector) => page.locator(selector).click();

  // Opens the value's text box and types over the selected text.
  async function edit(row, text) {
    await click(`#${row} .editable`);
    await page.waitForSelector(box(row), { visible: true });
    if (text === '') await page.keyboard.press('Backspace');
    else await page.keyboard.type(text);
  }

  describe('value', () => {
    test('a click opens a text box holding the value, all of it selected and focused', async () => {
      await click('#count .editable');
      await page.waitForSelector(box('count'), { visible: true });
      const state = await page.$eval(box('count'), (el) => ({
        value: el.value,
        selected: el.value.slice(el.selectionStart, el.selectionEnd),
        focused: document.activeElement === el,
      }));
      assert.deepEqual(state, { value: '3', selected: '3', focused: true });
    });

    test('moving focus onto the value opens the box too', async () => {
      await page.keyboard.press('Tab');
      await page.waitForSelector(box('count'), { visible: true });
      assert.equal(await page.$eval(box('count'), (el) => el.value), '3');
    });

    test('Enter commits a changed valid value: shown at once and reported as text', async () => {
      await edit('count', '4');
      await page.keyboard.press('Enter');
      assert.equal(await boxes('count'), 0, 'the box closes');
      assert.equal(await shown('count'), '4');
      assert.deepEqual(await reports(), ['count = "4"']);
    });

    test('leaving the box commits as Enter does', async () => {
      await edit('count', '2');
      await clickAway();
      assert.equal(await shown('count'), '2');
      assert.deepEqual(await reports(), ['count = "2"']);
    });

    test('Escape abandons the edit', async () => {
      await edit('count', '4');
      await page.keyboard.press('Escape');
      assert.equal(await boxes('count'), 0, 'the box closes');
      assert.equal(await shown('count'), '3');
      // leaving afterwards must not commit what was abandoned
      await clickAway();
      assert.equal(await shown('count'), '3');
      assert.deepEqual(await reports(), []);
    });

    test('an unchanged value reports nothing, retyped or not', async () => {
      await edit('count', '3');
      await page.keyboard.press('Enter');
      await click('#count .editable');
      await page.keyboard.press('Enter');
      assert.equal(await shown('count'), '3');
      assert.deepEqual(await reports(), []);
    });

    test('range 1 to 5: a failing value keeps the old one and reports nothing', async () => {
      // upper bound excluded, below the lower bound, not a number, an exponent, and an
      // empty field, which reads as 0
      for (const typed of ['5', '0', '-1', 'abc', '1e0', '']) {
        await edit('count', typed);
        await page.keyboard.press('Enter');
        assert.equal(await shown('count'), '3', `after typing ${JSON.stringify(typed)}`);
      }
      assert.deepEqual(await reports(), []);
    });

    test('range 1 to 5: the lower bound and decimals below the upper bound pass', async () => {
      await edit('count', '1');
      await page.keyboard.press('Enter');
      assert.equal(await shown('count'), '1');
      await edit('count', '4.99');
      await page.keyboard.press('Enter');
      assert.equal(await shown('count'), '4.99');
      assert.deepEqual(await reports(), ['count = "1"', 'count = "4.99"']);
    });

    test('below 10: shows the commit before the page stores it; 10 fails; empty passes as 0', async () => {
      await edit('gap', '9.5');
      await page.keyboard.press('Enter');
      assert.equal(await shown('gap'), '9.5');
      await edit('gap', '10');
      await page.keyboard.press('Enter');
      assert.equal(await shown('gap'), '9.5');
      await edit('gap', '');
      await page.keyboard.press('Enter');
      assert.equal(await shown('gap'), '');
      assert.deepEqual(await reports(), ['gap = "9.5"', 'gap = ""']);
    });

    test('a disabled value shows its value and cannot be edited', async () => {
      await click('#fixed .editable');
      await page.keyboard.type('1');
      await page.keyboard.press('Enter');
      assert.equal(await boxes('fixed'), 0);
      assert.equal(await shown('fixed'), '7');
      assert.deepEqual(await reports(), []);
    });
  });

  describe('toggle', () => {
    test('a click flips it and reports the new state', async () => {
      assert.equal(await shown('buzz'), 'no');
      await click('#buzz .editable');
      assert.equal(await shown('buzz'), 'yes');
      await click('#buzz .editable');
      assert.equal(await shown('buzz'), 'no');
      assert.deepEqual(await reports(), ['buzz = true', 'buzz = false']);
    });

    test('Space and Enter flip it', async () => {
      await page.focus('#buzz .editable');
      await page.keyboard.press(' ');
      assert.equal(await shown('buzz'), 'yes');
      await page.keyboard.press('Enter');
      assert.equal(await shown('buzz'), 'no');
      assert.deepEqual(await reports(), ['buzz = true', 'buzz = false']);
    });

    // On the configuration page a flip is stored on the machine at once: Escape from
    // someone leaving, or a stray letter, must leave it as it is.
    test('Escape, letters and arrows change nothing; Tab and Shift+Tab only move focus', async () => {
      const focusedRow = () => page.evaluate(() => document.activeElement?.closest('p')?.id ?? null);
      await page.focus('#buzz .editable');
      for (const key of ['Escape', 'y', 'n', 'ArrowDown', 'Backspace']) {
        await page.keyboard.press(key);
        assert.equal(await shown('buzz'), 'no', `after ${key}`);
      }
      await page.keyboard.press('Tab');
      assert.equal(await focusedRow(), 'mode');
      await page.keyboard.down('Shift');
      await page.keyboard.press('Tab');
      await page.keyboard.up('Shift');
      assert.equal(await focusedRow(), 'buzz');
      assert.equal(await shown('buzz'), 'no');
      assert.deepEqual(await reports(), []);
    });
  });

  describe('choice', () => {
    const openList = async () => {
      await click('#mode .editable');
      await page.waitForSelector('#mode option', { visible: true });
    };

    test('a click opens the list of entries; picking another one shows and reports it', async () => {
      assert.equal(await shown('mode'), 'Reel');
      await openList();
      assert.deepEqual(await textsOf(page, '#mode option'), ['Tray', 'Reel', 'Tube']);
      await click('#mode option::-p-exact(Tube)');
      assert.equal(await countOf(page, '#mode option'), 0, 'the list closes');
      assert.equal(await shown('mode'), 'Tube');
      assert.deepEqual(await reports(), ['mode = {"id":"tube","text":"Tube"}']);
    });

    test('arrow keys and Enter pick from the keyboard', async () => {
      await openList();
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('Enter');
      assert.equal(await shown('mode'), 'Tray');
      assert.deepEqual(await reports(), ['mode = {"id":"tray","text":"Tray"}']);
    });

    test('Escape, or leaving the list, abandons; picking the current entry reports nothing', async () => {
      await openList();
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Escape');
      assert.equal(await shown('mode'), 'Reel');
      await openList();
      await clickAway();
      assert.equal(await shown('mode'), 'Reel');
      await openList();
      await click('#mode option::-p-exact(Reel)');
      assert.equal(await shown('mode'), 'Reel');
      assert.deepEqual(await reports(), []);
    });
  });
});
