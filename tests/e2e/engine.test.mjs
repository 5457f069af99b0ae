// The page API the other files rely on, as each engine gives it: Playwright's own in
// Chromium, engines/firefox.mjs in Firefox. A plain page of its own shows whether
// selectors pick what Playwright picks, actions wait as Playwright's do, and keys and
// routes act the same, so a difference between the engines shows here first and not
// as a puzzling failure of a page's test.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { startStack, until } from './harness.mjs';

const PAGE = `<!DOCTYPE html>
<html lang="en"><head><meta charset="UTF-8"><title>Engine</title>
<style>#cover { position: fixed; inset: 0; background: #fff8; } #times { height: 3em; overflow-y: auto; }</style></head>
<body>
<ul><li>Alpha</li><li>beta one</li><li>Beta two</li></ul>
<button id="go-on">Go on</button> <button id="go">Go</button>
<button id="late" disabled>Late</button>
<span id="flag" class="editable" aria-disabled="true" tabindex="0">flag</span>
<input id="name" value="old"> <input id="first"> <input id="second">
<label><input type="checkbox" id="box"> box</label>
<div id="times"><button>1</button><br><button>2</button><br><button>3</button><br><button>4</button><br><button>5</button><br><button>6</button></div>
<ol id="log"></ol>
<script>
  const note = (text) => {
    const li = document.createElement('li');
    li.textContent = text;
    document.getElementById('log').append(li);
  };
  for (const id of ['go-on', 'go', 'late', 'flag']) document.getElementById(id).addEventListener('click', () => note('click ' + id));
  for (const b of document.querySelectorAll('#times button')) b.addEventListener('click', () => note('time ' + b.textContent));
  document.getElementById('name').addEventListener('input', (e) => note('input ' + e.target.value));
  window.cover = (ms) => {
    const c = document.createElement('div');
    c.id = 'cover';
    document.body.append(c);
    setTimeout(() => c.remove(), ms);
  };
  window.enableLater = (ms) => setTimeout(() => { document.getElementById('late').disabled = false; }, ms);
</script>
</body></html>
`;

describe('page API in this engine', { timeout: 90000 }, () => {
  let assets;
  let stack;
  let view;
  let page;
  const log = () => page.locator('#log li').allTextContents();

  before(async () => {
    assets = mkdtempSync(join(tmpdir(), 'pelorin-e2e-engine-'));
    for (const folder of ['en', 'zh_cn']) {
      mkdirSync(join(assets, folder));
      writeFileSync(join(assets, folder, 'engine.html'), PAGE);
    }
    stack = await startStack({ assetDir: assets });
    view = await stack.open('/engine.html');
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
  beforeEach(async () => {
    await page.reload();
  });

  test('selectors pick what Playwright picks, in a window of the same size', async () => {
    assert.deepEqual(await page.evaluate(() => [innerWidth, innerHeight]), [1280, 720]);
    const cases = [
      // what is asked, the texts it must find
      [() => page.locator('li', { hasText: 'BETA' }), ['beta one', 'Beta two']],
      [() => page.locator('ul').locator('li').filter({ hasText: 'two' }), ['Beta two']],
      [() => page.locator('ul li >> nth=1'), ['beta one']],
      [() => page.locator('ul li').nth(2), ['Beta two']],
      [() => page.locator('ul li').first(), ['Alpha']],
      [() => page.locator('button:text-is("Go")'), ['Go']],
      [() => page.locator('li:text-is("Nothing")'), []],
    ];
    for (const [ask, texts] of cases) {
      const found = ask();
      assert.deepEqual(await found.allTextContents(), texts, String(ask));
      assert.equal(await found.count(), texts.length, String(ask));
    }
    assert.deepEqual(await page.$$eval('ul li', (els, n) => els.map((e) => e.textContent.length + n), 1), [6, 9, 9]);
    assert.equal(await page.textContent('button:text-is("Go")'), 'Go');
  });

  test('a click waits until its element is uncovered and enabled, scrolls it into view; a bare aria-disabled does not stop it', async () => {
    await page.evaluate(() => window.cover(400));
    const started = Date.now();
    await page.click('#go');
    assert.ok(Date.now() - started >= 300, `clicked through the cover after ${Date.now() - started} ms`);
    await page.evaluate(() => window.enableLater(300));
    await page.click('#late');
    await page.click('#flag');
    // below the fold of its own scrolled list, as the reports' time list has it
    await page.click('#times button:text-is("6")');
    assert.deepEqual(await log(), ['click go', 'click late', 'click flag', 'time 6']);
    assert.equal(await page.isDisabled('#late'), false);
  });

  test('fill replaces the text as typed input; check and setChecked', async () => {
    await page.fill('#name', 'new');
    assert.equal(await page.inputValue('#name'), 'new');
    assert.deepEqual(await log(), ['input new']);
    await page.fill('#name', '');
    assert.equal(await page.inputValue('#name'), '');
    await page.check('#box');
    assert.equal(await page.isChecked('#box'), true);
    await page.setChecked('#box', false);
    assert.equal(await page.isChecked('#box'), false);
  });

  test('keys: Space and Enter press a focused button, Tab and Shift+Tab move focus', async () => {
    await page.focus('#go');
    await page.keyboard.press('Space');
    await page.keyboard.press('Enter');
    await until(async () => (await log()).length === 2);
    assert.deepEqual(await log(), ['click go', 'click go']);
    await page.focus('#first');
    await page.keyboard.type('ab');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'first');
    assert.equal(await page.inputValue('#first'), 'ab');
  });

  test('a route holds a request until it is let through; dialogs and console lines are seen', async () => {
    let release;
    const gate = new Promise((r) => {
      release = r;
    });
    let held = 0;
    await page.route('**/held.txt?*', async (route) => {
      held += 1;
      await gate;
      await route.continue();
    });
    let answered = false;
    const answer = page.evaluate(() => fetch('/held.txt?x=1').then((r) => r.status)).finally(() => {
      answered = true;
    });
    await until(() => held === 1, { message: 'the request never reached the route' });
    await page.waitForTimeout(200); // time enough for an answer that slipped past the route
    assert.equal(answered, false, 'answered while held');
    release();
    assert.equal(typeof (await answer), 'number');
    await page.evaluate(() => alert('hello'));
    assert.deepEqual(view.dialogs.at(-1), { type: 'alert', message: 'hello' });
    // an Error logged is spelled out, as the pages' failure lines need
    await page.evaluate(() => console.error('/api/x', new Error('GET /api/x: status 500')));
    await until(() => view.consoleMessages.some((m) => m.startsWith('error: /api/x ')), { message: 'no console line' });
    const line = view.consoleMessages.find((m) => m.startsWith('error: /api/x '));
    assert.ok(line.includes('Error: GET /api/x: status 500'), line);
  });
});
