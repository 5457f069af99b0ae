// The settings page's script: which lines it shows for a reading of /status, how it
// paces its readings, and the built script run against the page's block in a stand-in
// for the browser's document.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import vm from 'node:vm';
import { build } from '../build.mjs';
import { POLL_MS } from '../shared/machine-away.js';
import { follow, linesOf } from '../settings/follow.js';
import * as en from '../texts/en.js';
import * as zh from '../texts/zh.js';

// The line for an add-on that does not answer, as a test hands it in.
const SILENT = 'no answer (test)';
import { Document, fakeXhrClass, LINK_UP, statusAnswering } from '../test-support/browser.mjs';

describe('lines for a reading of /status', () => {
  const cases = [
    { name: 'the summary as it came', status: { summary: ['machine: connected to h:1 since x', 'last event: y'] }, lines: ['machine: connected to h:1 since x', 'last event: y'] },
    { name: 'an empty summary', status: { summary: [] }, lines: [] },
    { name: 'a record without a summary', status: { state: 'connected' }, lines: [SILENT] },
    { name: 'a summary that is not a list', status: { summary: 'machine: connected' }, lines: [SILENT] },
    { name: 'a summary with a line that is not text', status: { summary: ['a', 3] }, lines: [SILENT] },
    { name: 'an answer that is text, not JSON', status: '<html>not here</html>', lines: [SILENT] },
    { name: 'null', status: null, lines: [SILENT] },
  ];
  for (const c of cases) it(c.name, () => assert.deepEqual(linesOf(c.status, SILENT), c.lines));
});

describe('the pace of the readings', () => {
  // A hand-driven timer and reading: each reading waits for its test to settle it.
  function harness({ show = () => {} } = {}) {
    const timers = [];
    const readings = [];
    const shown = [];
    follow({
      read: () => new Promise((resolve, reject) => readings.push({ resolve, reject })),
      show: (lines) => {
        shown.push(lines);
        show(lines);
      },
      wait: (fn, ms) => timers.push({ fn, ms }),
      silent: SILENT,
    });
    const fire = () => {
      assert.equal(timers.length, 1, 'one timer pending');
      timers.shift().fn();
    };
    const settled = () => new Promise((resolve) => setImmediate(resolve));
    return { timers, readings, shown, fire, settled };
  }

  it('waits one interval before the first reading: the page came with the lines', () => {
    const h = harness();
    assert.deepEqual(h.timers.map((t) => t.ms), [POLL_MS]);
    assert.equal(h.readings.length, 0);
    assert.equal(POLL_MS, 1500);
  });

  const outcomes = [
    { name: 'an answer shows its summary', settle: (r) => r.resolve({ summary: ['machine: connecting to h:1'] }), lines: ['machine: connecting to h:1'] },
    { name: 'no answer says the add-on is silent', settle: (r) => r.reject(new Error('no answer')), lines: [SILENT] },
  ];
  for (const o of outcomes) {
    it(`${o.name}, and the next reading comes one interval after it`, async () => {
      const h = harness();
      h.fire();
      assert.equal(h.readings.length, 1);
      await h.settled();
      assert.equal(h.timers.length, 0, 'no next reading while one is out');
      o.settle(h.readings[0]);
      await h.settled();
      assert.deepEqual(h.shown, [o.lines]);
      assert.deepEqual(h.timers.map((t) => t.ms), [POLL_MS]);
      h.fire();
      assert.equal(h.readings.length, 2);
    });
  }

  it('goes on reading when showing the lines failed', async () => {
    const h = harness({
      show: () => {
        throw new Error('the block is gone');
      },
    });
    h.fire();
    h.readings[0].resolve({ summary: ['a'] });
    await h.settled();
    assert.deepEqual(h.timers.map((t) => t.ms), [POLL_MS]);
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
  function openSettings(link, folder = 'en') {
    const doc = new Document();
    const box = doc.createElement('div');
    box.setAttribute('id', 'link-status');
    const first = doc.createElement('div');
    first.textContent = 'machine: connecting to 127.0.0.1:8081';
    box.appendChild(first);
    doc.body.appendChild(box);
    const sent = [];
    const context = vm.createContext({
      document: doc,
      XMLHttpRequest: fakeXhrClass(statusAnswering(sent, link)),
      setTimeout: (fn, ms) => setTimeout(fn, ms / 30).unref(),
      console,
    });
    vm.runInContext(readFileSync(join(out, folder, 'settings.js'), 'utf8'), context);
    return { box, sent, lines: () => box.children.map((row) => row.textContent) };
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
    it(`${folder}: follows /status in the block and says in its language when the add-on stops answering`, async () => {
      const silent = texts.settings.silent;
      const link = { record: { ...LINK_UP, summary: ['machine: connected to 127.0.0.1:8081 since 10:00:00', 'last event from the machine: 10:00:05'] } };
      const page = openSettings(link, folder);
      assert.deepEqual(page.lines(), ['machine: connecting to 127.0.0.1:8081'], 'the lines the page came with stay until the first reading');
      await until(() => page.lines().length === 2);
      assert.deepEqual(page.lines(), link.record.summary);
      assert.deepEqual(page.sent, [], 'nothing but /status is asked');

      link.record = null; // no answer at all
      await until(() => page.lines()[0] === silent);
      assert.deepEqual(page.lines(), [silent]);

      link.record = { ...LINK_UP, summary: ['machine: connected to 127.0.0.1:8081 since 10:01:00'] };
      await until(() => page.lines()[0] !== silent);
      assert.deepEqual(page.lines(), ['machine: connected to 127.0.0.1:8081 since 10:01:00']);
    });
  }
});
