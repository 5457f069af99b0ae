// The settings page's script: which lines it shows for a state message of the push
// channel, and the built script run against the page's block in a DOM.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from '../build.mjs';
import { CLOSED } from '../shared/live.js';
import { follow, linesOf } from '../settings/follow.js';
import * as en from '../texts/en.js';
import * as zh from '../texts/zh.js';
import { CONTACT_END, elements, fakeSocketClass, fakeXhrClass, LIVE_UP, loadPage, stateMessage } from '../test-support/browser.mjs';

// The line for an add-on that does not answer, as a test hands it in.
const SILENT = 'no answer (test)';

describe('lines for a state message', () => {
  const cases = [
    { name: 'the summary as it came', message: { summary: ['machine: connected to h:1 since x', 'last event: y'] }, lines: ['machine: connected to h:1 since x', 'last event: y'] },
    { name: 'an empty summary', message: { summary: [] }, lines: [] },
    { name: 'a message without a summary', message: { state: 'connected' }, lines: [SILENT] },
    { name: 'a summary that is not a list', message: { summary: 'machine: connected' }, lines: [SILENT] },
    { name: 'a summary with a line that is not text', message: { summary: ['a', 3] }, lines: [SILENT] },
    { name: 'text, not a message', message: '<html>not here</html>', lines: [SILENT] },
    { name: 'null', message: null, lines: [SILENT] },
  ];
  for (const c of cases) it(c.name, () => assert.deepEqual(linesOf(c.message, SILENT), c.lines));
});

describe('following the channel', () => {
  // A hand-driven channel: the test hands the listener its messages.
  function harness({ show = () => {} } = {}) {
    const listeners = [];
    const shown = [];
    const stop = follow({
      listen: (fn) => {
        listeners.push(fn);
        return () => listeners.splice(listeners.indexOf(fn), 1);
      },
      show: (lines) => {
        shown.push(lines);
        show(lines);
      },
      silent: SILENT,
    });
    const tell = (message) => listeners.forEach((fn) => fn(message));
    return { listeners, shown, tell, stop };
  }

  it('shows the summary of every state message, the silent line when the channel closes, nothing for the machine\'s events', () => {
    const h = harness();
    assert.equal(h.listeners.length, 1);
    assert.deepEqual(h.shown, [], 'the page keeps the lines it came with until the channel speaks');
    h.tell(stateMessage('connecting', { summary: ['machine: connecting to h:1'] }));
    h.tell(CONTACT_END);
    h.tell(CLOSED);
    h.tell(stateMessage('connected', { summary: ['machine: connected to h:1', 'last event: 10:00'] }));
    assert.deepEqual(h.shown, [['machine: connecting to h:1'], [SILENT], ['machine: connected to h:1', 'last event: 10:00']]);
    h.stop();
    assert.equal(h.listeners.length, 0);
  });

  it('goes on following when showing the lines failed', () => {
    let fail = true;
    const h = harness({
      show: () => {
        if (fail) throw new Error('the block is gone');
      },
    });
    h.tell(stateMessage('connected'));
    fail = false;
    h.tell(stateMessage('not connected', { summary: ['machine: not connected'] }));
    assert.deepEqual(h.shown.at(-1), ['machine: not connected']);
  });
});

describe('the built script on the settings page', () => {
  let out;
  before(async () => {
    out = mkdtempSync(join(tmpdir(), 'dashboard-settings-'));
    await build({ out });
  });
  after(() => rmSync(out, { recursive: true, force: true }));

  // The block the add-on writes after its form, then the script of `folder`; timers 30
  // times faster.
  function openSettings(folder = 'en') {
    const html = '<!DOCTYPE html><html><head></head><body><form></form><div id="link-status"><div>machine: connecting to 127.0.0.1:8081</div></div></body></html>';
    const sent = [];
    const sockets = [];
    const { doc } = loadPage(html, readFileSync(join(out, folder, 'settings.js'), 'utf8'), {
      XMLHttpRequest: fakeXhrClass(sent),
      WebSocket: fakeSocketClass(sockets),
      location: { protocol: 'http:', host: '127.0.0.1:8082' },
      setTimeout: (fn, ms) => setTimeout(fn, ms / 30).unref(),
      clearTimeout,
      queueMicrotask,
      console,
    });
    const [form] = doc.getElementsByTagName('form');
    const box = doc.getElementById('link-status');
    return { doc, form, box, sent, sockets, lines: () => [...box.children].map((row) => row.textContent) };
  }

  async function until(condition) {
    for (let i = 0; i < 100 && !condition(); i++) await new Promise((resolve) => setTimeout(resolve, 20));
    assert.ok(condition(), 'the block did not get there');
  }

  it('is one file per language: the Chinese folders share one', () => {
    const english = readFileSync(join(out, 'en', 'settings.js'));
    const chinese = readFileSync(join(out, 'zh_cn', 'settings.js'));
    assert.ok(!chinese.equals(english));
    for (const folder of ['de', 'zh_tw']) assert.ok(readFileSync(join(out, folder, 'settings.js')).equals(chinese), folder);
  });

  for (const [folder, texts] of [
    ['en', en],
    ['zh_cn', zh],
  ]) {
    it(`${folder}: follows the channel in the block, says in its language when the add-on stops answering, and follows it again`, async () => {
      const silent = texts.settings.silent;
      const page = openSettings(folder);
      assert.deepEqual(page.lines(), ['machine: connecting to 127.0.0.1:8081'], 'the lines the page came with stay until the channel speaks');
      await until(() => page.sockets.length === 1);
      assert.equal(page.sockets[0].url, 'ws://127.0.0.1:8082/live');
      const summary = ['machine: connected to 127.0.0.1:8081 since 10:00:00', 'last event from the machine: 10:00:05'];
      page.sockets[0].accept().receive({ ...LIVE_UP, summary });
      assert.deepEqual(page.lines(), summary);

      page.sockets[0].drop(); // the add-on went away
      assert.deepEqual(page.lines(), [silent]);
      // it comes back: the channel opens again by itself and its first word replaces the line
      await until(() => page.sockets.length === 2);
      page.sockets[1].accept().receive({ ...LIVE_UP, summary: ['machine: connected to 127.0.0.1:8081 since 10:01:00'] });
      assert.deepEqual(page.lines(), ['machine: connected to 127.0.0.1:8081 since 10:01:00']);
      assert.deepEqual(page.sent, [], 'no request at all: nothing polls');
    });

    it(`${folder}: puts the menu before the page's body, naming /settings as the page it is on`, () => {
      const page = openSettings(folder);
      const first = page.doc.documentElement.children[1];
      assert.equal(first.getAttribute('id'), 'site-menu');
      assert.equal(page.doc.body.children[0], page.form, 'the form stays the body\'s first, the block after it');
      const links = elements(first).filter((e) => e.localName === 'a');
      assert.equal(links.length, 9);
      const current = links.filter((a) => a.getAttribute('aria-current') === 'page');
      assert.deepEqual(current.map((a) => [a.getAttribute('href'), a.textContent]), [['/settings', texts.menu.settings]]);
    });
  }
});
