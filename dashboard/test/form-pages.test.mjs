// Runs the built I/O configuration and configuration page scripts in their shells in a
// DOM (events, form fields and a modal dialog), answers their requests by hand and checks
// what they show and send.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from '../build.mjs';
import * as en from '../texts/en.js';
import * as zh from '../texts/zh.js';
import { LOAD_NAMES, START_VALUES } from '../pages/machine/io.js';
import { RESET_SET } from '../pages/config/options.js';
import {
  CONTACT_END,
  dispatch,
  elements,
  fakeSocketClass,
  fakeXhrClass,
  LINK_BACK,
  LINK_DOWN,
  LIVE_BACK,
  LIVE_DOWN,
  LIVE_UP,
  loadPage,
  statusAnswering,
} from '../test-support/browser.mjs';

const hasClass = (el, name) => (el.getAttribute('class') || '').split(/\s+/).includes(name);
const within = (root, name) => elements(root).filter((e) => hasClass(e, name));

let out;
before(async () => {
  out = mkdtempSync(join(tmpdir(), 'dashboard-forms-'));
  await build({ out });
});
after(() => rmSync(out, { recursive: true, force: true }));

// link: what the local server's /status answers (statusAnswering); speed: how much faster
// the page's timers run.
function openPage(folder, page, link = {}, speed = 1) {
  const sent = [];
  const alerts = [];
  const logged = [];
  const sockets = [];
  const { doc } = loadPage(readFileSync(join(out, folder, `${page}.html`), 'utf8'), readFileSync(join(out, folder, `${page}.js`), 'utf8'), {
    XMLHttpRequest: fakeXhrClass(statusAnswering(sent, link)),
    WebSocket: fakeSocketClass(sockets),
    location: { protocol: 'http:', host: '127.0.0.1:8082' },
    alert: (text) => alerts.push(text),
    AbortController,
    // A page left polling by a failed test must not keep the test process alive.
    setTimeout: (fn, ms) => {
      const timer = setTimeout(fn, ms / speed);
      timer.unref();
      return timer;
    },
    clearTimeout,
    queueMicrotask,
    console: { ...console, error: (...args) => logged.push(args.map(String).join(' ')) },
  });
  return { doc, root: doc.getElementById('root'), sent, alerts, logged, link, sockets };
}

// The page's push channel, open: the one socket it made.
async function channelOf(page) {
  await until(() => page.sockets.length > 0, 'no channel opened');
  assert.equal(page.sockets.length, 1, 'one channel per page');
  const [socket] = page.sockets;
  if (!socket.opened) {
    socket.opened = true;
    socket.accept();
  }
  return socket;
}

const settle = (ms = 50) => new Promise((resolve) => setTimeout(resolve, ms));
async function until(condition, what = 'the page did not get there') {
  for (let i = 0; i < 60 && !condition(); i++) await settle(20);
  assert.ok(condition(), what);
}

// Ends an inline value's edit with Enter after typing text into its box.
async function typeInto(page, editable, text) {
  editable.click();
  let box;
  await until(() => (box = within(page.root, 'editable-box')[0]), 'no text box opened');
  box.value = text;
  dispatch(box, 'keydown', { key: 'Enter' });
  await until(() => within(page.root, 'editable-box').length === 0, 'the box stayed open');
}

async function chooseIn(page, editable, position) {
  editable.click();
  let list;
  await until(() => (list = within(page.root, 'editable-list')[0]), 'no list opened');
  list.selectedIndex = position;
  dispatch(list, 'keydown', { key: 'Enter' });
  await until(() => within(page.root, 'editable-list').length === 0, 'the list stayed open');
}

const VARIANTS = [
  ['en', en],
  ['zh_cn', zh],
  ['de', zh],
];
const API = '/api/v3/json/';


// ---- I/O configuration page ---------------------------------------------------------

describe('I/O configuration page', () => {
  const boxIds = (page) =>
    [...page.root.children].filter((e) => hasClass(e, 'config')).map((e) => e.id);
  const radio = (page, id) => page.doc.getElementById(id);
  const values = (page, boxId) => within(page.doc.getElementById(boxId), 'editable').map((e) => e.textContent);

  async function opened(folder, answer) {
    const page = openPage(folder, 'machine');
    await until(() => page.sent.length === 1);
    if (answer !== undefined) {
      page.sent[0].answer(200, answer);
      // "Ok" comes alive in the render that takes the answer.
      await until(() => !page.doc.getElementById('update').disabled, 'the answer was not taken');
    }
    return page;
  }

  for (const [folder, texts] of VARIANTS) {
    it(`${folder}: asks for the 22 options once and shows the start values meanwhile`, async () => {
      const page = await opened(folder);
      const [load] = page.sent;
      assert.equal(load.method, 'POST');
      assert.equal(load.url, `${API}other/options_with`);
      assert.equal(load.headers['Content-Type'], 'application/json;charset=utf-8');
      assert.deepEqual(load.json, LOAD_NAMES);

      const t = texts.machine;
      assert.equal(elements(page.root).find((e) => e.localName === 'h1').textContent, t.title);
      assert.equal(radio(page, 'lbl_input').textContent, t.input);
      assert.equal(radio(page, 'lbl_output').textContent, t.output);
      const labels = (side) => elements(radio(page, `rd_${side}`)).filter((e) => e.localName === 'label' && e.getAttribute('for'));
      assert.deepEqual(labels('input').map((l) => [l.getAttribute('for'), l.textContent]), [
        ['rd_input_tray', t.tray],
        ['rd_input_reel_in', t.reel],
        ['rd_input_tube_in', t.tube],
      ]);
      assert.deepEqual(labels('output').map((l) => l.getAttribute('for')), ['rd_output_tray', 'rd_output_reel_out', 'rd_output_tube_out']);
      for (const side of ['input', 'output']) {
        for (const label of labels(side)) {
          const input = radio(page, label.getAttribute('for'));
          assert.deepEqual([input.getAttribute('type'), input.getAttribute('name'), input.getAttribute('class')], ['radio', `rd_${side}`, 'io']);
        }
      }
      assert.equal(radio(page, 'rd_input_tray').checked, true);
      assert.equal(radio(page, 'rd_output_tray').checked, true);

      assert.deepEqual(boxIds(page), ['config_tray', 'config_trash_tray']);
      assert.equal(radio(page, 'config_tray').textContent.startsWith(t.trayRowCol), true);
      assert.deepEqual(values(page, 'config_tray'), ['20', '10', 'no', 'yes']);
      assert.deepEqual(values(page, 'config_trash_tray'), ['15', '5']);
      assert.equal(radio(page, 'update').textContent, t.ok);
      assert.equal(radio(page, 'ButtonOK').textContent, t.cancel);
      await settle();
      assert.equal(page.sent.length, 1);
    });
  }

  it('takes the answer: radios, boxes and values follow it', async () => {
    const page = await opened('en', { ...START_VALUES, machine_io: 'TapeIn-to-TubeOut', io_reelin_cell_number: '1', io_tubeout_capacity: '250', machine_info: { model: 'vantrel/tk50' } });
    await until(() => values(page, 'config_tube_out')[1] === '250');
    assert.equal(radio(page, 'rd_input_reel_in').checked, true);
    assert.equal(radio(page, 'rd_input_tray').checked, false);
    assert.equal(radio(page, 'rd_output_tube_out').checked, true);
    assert.deepEqual(boxIds(page), ['config_tray', 'config_reel_in', 'config_tube_out', 'config_trash_tray']);
    assert.deepEqual(values(page, 'config_tube_out'), ['8', '250']);
  });

  it('radios rebuild the pair and the boxes at once; "Ok" stores it', async () => {
    const page = await opened('en', { machine_io: 'Tray-to-Tray' });
    radio(page, 'rd_input_reel_in').checked = true;
    dispatch(radio(page, 'rd_input_reel_in'), 'change');
    await until(() => boxIds(page).includes('config_reel_in'));
    assert.deepEqual(boxIds(page), ['config_tray', 'config_reel_in', 'config_trash_tray']);
    dispatch(radio(page, 'rd_output_tube_out'), 'change');
    await until(() => boxIds(page).includes('config_tube_out'));
    assert.equal(radio(page, 'rd_input_reel_in').checked, true);
    radio(page, 'update').click();
    await until(() => page.sent.length === 2);
    assert.equal(page.sent[1].json.machine_io, 'TapeIn-to-TubeOut');
  });

  it('an unreadable pair checks no radio and goes back unchanged until both sides are picked', async () => {
    const page = await opened('en', { machine_io: 'Bogus' });
    for (const id of ['rd_input_tray', 'rd_input_reel_in', 'rd_input_tube_in', 'rd_output_tray', 'rd_output_reel_out', 'rd_output_tube_out']) {
      assert.equal(radio(page, id).checked, false, id);
    }
    dispatch(radio(page, 'rd_input_tube_in'), 'change');
    await until(() => boxIds(page).includes('config_tube_in'));
    assert.equal(radio(page, 'rd_input_tube_in').checked, true);
    radio(page, 'update').click();
    await until(() => page.sent.length === 2);
    assert.equal(page.sent[1].json.machine_io, 'Bogus');
    page.sent[1].answer(500, '{"error":"x"}');
    await until(() => page.alerts.length === 1);
    dispatch(radio(page, 'rd_output_reel_out'), 'change');
    await until(() => boxIds(page).includes('config_reel_out'));
    radio(page, 'update').click();
    await until(() => page.sent.length === 3);
    assert.equal(page.sent[2].json.machine_io, 'TubeIn-to-TapeOut');
  });

  it('edits: a refused value keeps the old one, tray rows carry over to the ancillary columns, toggles store "1"/"0"', async () => {
    const page = await opened('en', { machine_info: { model: 'vantrel/tk50', serial: 'S9' }, use_ancillary_tray: '1', vendor_extra: 'x' });
    assert.deepEqual(boxIds(page), ['config_tray', 'config_trash_tray', 'use_ancillary_tray', 'ancillary_tray']);
    const [rows] = within(page.doc.getElementById('config_tray'), 'editable');
    await typeInto(page, rows, '120');
    assert.deepEqual(values(page, 'config_tray').slice(0, 2), ['20', '10']);
    await typeInto(page, within(page.doc.getElementById('config_tray'), 'editable')[0], '30');
    await until(() => values(page, 'ancillary_tray')[1] === '30');
    assert.deepEqual(values(page, 'ancillary_tray'), ['4', '30']);
    const [, cols] = within(page.doc.getElementById('ancillary_tray'), 'editable');
    assert.ok(hasClass(cols, 'disabled'), 'the ancillary columns are not editable');

    const asNg = within(page.doc.getElementById('div_conf_tray_as_trash'), 'editable')[0];
    asNg.click();
    await until(() => values(page, 'div_conf_tray_as_trash')[0] === 'yes');
    // switching the ancillary tray off hides its box; its values still travel
    within(page.doc.getElementById('use_ancillary_tray'), 'editable')[0].click();
    await until(() => !boxIds(page).includes('ancillary_tray'));

    const clicks = [];
    page.doc.getElementById('ButtonOK').addEventListener('click', () => clicks.push('ButtonOK'));
    page.doc.getElementById('update').click();
    await until(() => page.sent.length === 2);
    const [, save] = page.sent;
    assert.equal(save.method, 'POST');
    assert.equal(save.url, `${API}other/options`);
    assert.deepEqual(save.json, {
      ...START_VALUES,
      io_tray_rows: '30',
      io_ancillary_tray_cols: '30',
      tray_as_trash: '1',
      use_ancillary_tray: '0',
      machine_info: { model: 'vantrel/tk50', serial: 'S9' },
      vendor_extra: 'x',
    });
    assert.deepEqual(clicks, []);
    save.answer(200, '{"result":"ok"}');
    await until(() => clicks.length === 1);
    assert.deepEqual(page.alerts, []);
  });

  for (const [folder] of VARIANTS.slice(0, 2)) {
    it(`${folder}: a failed save alerts "internal error;", keeps the values and can be sent again`, async () => {
      const page = await opened(folder, { io_tray_cols: '12' });
      await until(() => values(page, 'config_tray')[1] === '12');
      const clicks = [];
      page.doc.getElementById('ButtonOK').addEventListener('click', () => clicks.push(1));
      page.doc.getElementById('update').click();
      await until(() => page.sent.length === 2);
      page.sent[1].answer(500, '{"error":"machine unreachable"}');
      await until(() => page.alerts.length === 1);
      assert.deepEqual(page.alerts, ['internal error;']);
      assert.deepEqual(clicks, []);
      assert.deepEqual(values(page, 'config_tray').slice(0, 2), ['20', '12']);
      page.doc.getElementById('update').click();
      await until(() => page.sent.length === 3);
      assert.deepEqual(page.sent[2].json, page.sent[1].json);
    });
  }

  const result = (page) => within(page.root, 'action-result').map((e) => [e.getAttribute('role'), e.textContent]);
  const noticeOf = (page) => elements(page.doc.body).find((e) => hasClass(e, 'machine-notice'));

  for (const [folder, texts] of VARIANTS.slice(0, 2)) {
    it(`${folder}: "Ok" says that the machine took the values, or that it did not and why`, async () => {
      const page = await opened(folder, {});
      page.doc.getElementById('update').click();
      await until(() => page.sent.length === 2);
      assert.deepEqual(result(page), [], 'said before the machine answered');
      page.sent[1].answer(200, '{"result":"ok","stored":21}');
      await until(() => result(page).length === 1);
      assert.deepEqual(result(page), [['status', texts.action.stored]]);

      // the machine there, its answer broken: the alert as before, and why beside "Ok"
      page.doc.getElementById('update').click();
      await until(() => page.sent.length === 3);
      assert.deepEqual(result(page), [], 'the last result stayed while the next went out');
      page.sent[2].fail('connection_broken', 'The call failed: receive: end of stream.');
      await until(() => result(page).length === 1);
      assert.deepEqual(page.alerts, ['internal error;']);
      assert.deepEqual(result(page), [['alert', texts.action.notStored.replace('{reason}', texts.kinds.connection_broken)]]);

      // the machine away: the notice instead of the alert, and "not stored" beside "Ok"
      (await channelOf(page)).receive(LIVE_DOWN);
      page.doc.getElementById('update').click();
      await until(() => page.sent.length === 4);
      page.sent[3].fail('refused');
      await until(() => result(page).length === 1);
      assert.deepEqual(result(page), [['alert', texts.action.notStoredAway]]);
      assert.ok(noticeOf(page), 'no notice');
      assert.deepEqual(page.alerts, ['internal error;']);
    });
  }

  it('a load while the machine is away: the notice, not the failed load; it loads once the machine is back', async () => {
    const page = openPage('zh_cn', 'machine', { record: LINK_DOWN }, 30);
    const live = (await channelOf(page)).receive(LIVE_DOWN);
    await until(() => page.sent.length === 1);
    page.sent[0].fail('refused');
    await until(() => noticeOf(page));
    assert.ok(noticeOf(page).textContent.includes(zh.kinds.refused));
    // the notice came with the push, and the failure's own kind says the same
    await settle();
    assert.equal(page.link.asked, 0);
    assert.equal(within(page.root, 'load-failed').length, 0);
    assert.equal(page.doc.getElementById('update').disabled, true);
    page.link.record = LINK_BACK;
    live.receive(LIVE_BACK);
    await until(() => page.sent.length === 2);
    assert.deepEqual(page.sent[1].json, LOAD_NAMES);
    page.sent[1].answer(200, { io_tray_rows: '33' });
    await until(() => values(page, 'config_tray')[0] === '33');
    assert.equal(page.doc.getElementById('update').disabled, false);
    assert.equal(noticeOf(page), undefined);
    assert.deepEqual(page.alerts, []);
  });

  for (const [folder, texts] of VARIANTS) {
    it(`${folder}: a failed load says so, "Ok" stores nothing until a load succeeds, "Try again" loads`, async () => {
      const page = await opened(folder);
      const ok = page.doc.getElementById('update');
      assert.equal(ok.disabled, true, '"Ok" is live before the load ended');
      page.sent[0].answer(500, '{"error":"down"}');
      const notice = () => within(page.root, 'load-failed')[0];
      // The notice comes once /status has judged the failure, a step after the log.
      await until(() => notice(), 'no notice of the failed load');
      assert.ok(page.logged.some((line) => line.includes('/api/v3/json/other/options_with')), page.logged.join('\n'));
      assert.equal(notice().getAttribute('role'), 'alert');
      assert.ok(notice().textContent.startsWith(texts.load.failed), notice().textContent);
      assert.equal(ok.disabled, true);
      ok.click();
      await settle();
      assert.equal(page.sent.length, 1, 'the start values were stored');

      elements(notice()).find((e) => e.localName === 'button').click();
      await until(() => page.sent.length === 2, 'no second load');
      assert.deepEqual([page.sent[1].url, page.sent[1].json], [`${API}other/options_with`, LOAD_NAMES]);
      page.sent[1].answer(200, { io_tray_rows: 44 });
      await until(() => values(page, 'config_tray')[0] === '44', 'the second load was not taken');
      assert.equal(notice(), undefined);
      assert.equal(ok.disabled, false);
      ok.click();
      await until(() => page.sent.length === 3);
      assert.equal(page.sent[2].url, `${API}other/options`);
      assert.deepEqual(page.sent[2].json, { ...START_VALUES, io_tray_rows: 44 });
    });
  }

  describe('the machine\'s data again', () => {
    const newerLine = (page) => within(page.root, 'newer-values');
    const takeNewer = (page) => elements(newerLine(page)[0]).find((e) => e.localName === 'button').click();

    it('at the end of a contact phase: the values take the machine\'s, but the one being typed and one changed stay', async () => {
      const page = await opened('en', { io_tray_rows: '20', io_tray_cols: '10', io_trashtray_rows: '5', io_trashtray_cols: '4' });
      const live = (await channelOf(page)).receive(LIVE_UP);
      // the NG rows changed and left, the tray rows being typed
      await typeInto(page, within(page.doc.getElementById('config_trash_tray'), 'editable')[0], '6');
      within(page.doc.getElementById('config_tray'), 'editable')[0].click();
      let box;
      await until(() => (box = within(page.root, 'editable-box')[0]), 'no text box opened');
      box.value = '17';
      dispatch(box, 'input');

      live.receive(CONTACT_END);
      await until(() => page.sent.length === 2, 'the values were not asked again');
      assert.deepEqual([page.sent[1].method, page.sent[1].url, page.sent[1].json], ['POST', `${API}other/options_with`, LOAD_NAMES]);
      page.sent[1].answer(200, { io_tray_rows: '40', io_tray_cols: '30', io_trashtray_rows: '7', io_trashtray_cols: '8' });
      // with the rows' box open, the columns are the tray's first value still shown as text
      await until(() => values(page, 'config_tray')[0] === '30', 'the untouched value did not take the machine\'s');
      assert.equal(within(page.root, 'editable-box')[0], box, 'the box being typed in was closed');
      assert.equal(box.value, '17');
      assert.deepEqual(values(page, 'config_trash_tray'), ['6', '8']);
      assert.equal(newerLine(page).length, 1);
      assert.equal(newerLine(page)[0].getAttribute('role'), 'status');

      dispatch(box, 'keydown', { key: 'Enter' });
      await until(() => within(page.root, 'editable-box').length === 0);
      page.doc.getElementById('update').click();
      await until(() => page.sent.length === 3);
      const sent = page.sent[2].json;
      assert.deepEqual([sent.io_tray_rows, sent.io_tray_cols, sent.io_trashtray_rows, sent.io_trashtray_cols], ['17', '30', '6', '8']);
      page.sent[2].answer(200, '{"result":"ok"}');
      await until(() => newerLine(page).length === 0, 'what was stored is what the machine has');
      assert.deepEqual(page.alerts, []);
    });

    it('"Take" gives the kept fields the machine\'s values', async () => {
      const page = await opened('en', { io_tray_rows: '20', io_tray_cols: '10' });
      const live = (await channelOf(page)).receive(LIVE_UP);
      await typeInto(page, within(page.doc.getElementById('config_tray'), 'editable')[0], '21');
      live.receive(CONTACT_END);
      await until(() => page.sent.length === 2);
      page.sent[1].answer(200, { io_tray_rows: '40', io_tray_cols: '10' });
      await until(() => newerLine(page).length === 1);
      assert.deepEqual(values(page, 'config_tray').slice(0, 2), ['21', '10']);
      takeNewer(page);
      await until(() => values(page, 'config_tray')[0] === '40');
      assert.equal(newerLine(page).length, 0);
    });

    it('before a load succeeded, it is the load\'s "Try again"', async () => {
      const page = await opened('en');
      page.sent[0].answer(404, '{"error":"no"}');
      await until(() => within(page.root, 'load-failed').length === 1);
      (await channelOf(page)).receive(CONTACT_END);
      await until(() => page.sent.length === 2);
      page.sent[1].answer(200, { io_tray_rows: '33' });
      await until(() => values(page, 'config_tray')[0] === '33');
      assert.equal(within(page.root, 'load-failed').length, 0);
    });
  });

  it('carries the listed style rules', () => {
    const page = openPage('en', 'machine');
    const css = elements(page.doc.head).filter((e) => e.localName === 'style').map((e) => e.textContent).join('');
    const rule = (selector) => {
      const found = [...css.matchAll(/([^{}]+)\{([^}]*)\}/g)].filter((m) => m[1].split(',').map((s) => s.trim()).includes(selector));
      return Object.fromEntries(found.flatMap((m) => m[2].split(';').filter(Boolean).map((d) => d.split(/:(.*)/).slice(0, 2).map((s) => s.trim()))));
    };
    assert.deepEqual([rule('#rd_input').background, rule('#rd_output').background], ['pink', 'azure']);
    for (const id of ['#rd_input', '#rd_output']) {
      assert.deepEqual([rule(id)['text-align'], rule(id)['border-radius'], rule(id).width], ['left', '10px', '280px']);
    }
    for (const id of ['#lbl_input', '#lbl_output']) {
      const r = rule(id);
      assert.deepEqual([r['text-align'], r['border-radius'], r.color, r.background, r.margin], ['center', '5px', 'white', 'slateblue', '10px']);
    }
    assert.deepEqual([rule('html').display, rule('html').height, rule('body').display, rule('body')['vertical-align']], ['table', '100%', 'table-cell', 'top']);
    const editable = rule('.editable');
    assert.deepEqual(
      [editable['font-weight'], editable['text-decoration'], editable['text-decoration-color'], editable.background, editable.padding, editable.width],
      ['bold', 'underline', 'blueviolet', 'cadetblue', '0 5px', '4em'],
    );
    const box = rule('.config');
    assert.deepEqual([box.border, box.padding, box.margin, box.background], ['2px solid black', '2px', '2px', '#cc9966']);
  });
});

// ---- configuration page -------------------------------------------------------------

describe('configuration page', () => {
  const row = (page, label) => elements(page.root).find((e) => e.localName === 'li' && e.textContent.startsWith(label));
  const shownIn = (page, label) => within(row(page, label), 'editable').map((e) => e.textContent);
  const dialog = (page) => elements(page.root).find((e) => e.localName === 'dialog');

  const CONFIGS = `${API}other/configs`;
  const OPTIONS = `${API}other/options`;

  // The configuration's and the options' requests, once both are out and before either is
  // answered. from: how many requests went out before them.
  async function started(page, from = 0) {
    await until(() => page.sent.length >= from + 2, 'the two start requests did not both go out');
    await settle();
    assert.equal(page.sent.length, from + 2, 'more than the two start requests');
    const calls = page.sent.slice(from);
    assert.deepEqual(calls.map((x) => x.url).sort(), [CONFIGS, OPTIONS]);
    for (const xhr of calls) assert.deepEqual([xhr.method, xhr.headers.Accept], ['GET', 'application/json, text/plain, */*']);
    return { configs: calls.find((x) => x.url === CONFIGS), options: calls.find((x) => x.url === OPTIONS) };
  }

  // options null: the options request is left for the test to answer (page.calls.options)
  async function opened(folder, configs = {}, options = {}) {
    const page = openPage(folder, 'config');
    const calls = await started(page);
    calls.configs.answer(200, configs);
    if (options !== null) {
      calls.options.answer(200, options);
      await until(() => optionsShown(page), 'the options were not shown');
    }
    return { ...page, calls };
  }

  // The box of option rows, made in the render that takes the options.
  const optionsShown = (page) => within(page.root, 'options')[0];
  const headingsOf = (page) => elements(page.root).filter((e) => /^h\d$/.test(e.localName)).map((e) => e.textContent);
  const loadFailed = (page) => within(page.root, 'load-failed')[0];
  const tryAgain = (page) => elements(loadFailed(page)).find((e) => e.localName === 'button').click();

  for (const [folder, texts] of VARIANTS) {
    it(`${folder}: asks for the configuration and the options at once; builds nothing before the configuration, shows no values before the options`, async () => {
      const page = openPage(folder, 'config');
      const calls = await started(page);
      assert.equal(page.root.childNodes.length, 0);
      calls.configs.answer(200, { reelin_if: 'air' });
      const t = texts.config;
      await until(() => headingsOf(page).includes(t.title));
      // no values before the machine's: the options are answered with none of its own
      assert.equal(row(page, t.inputOrientation), undefined);
      assert.equal(page.sent.length, 2);
      calls.options.answer(200, {});
      await until(() => optionsShown(page), 'the options were not shown');
      assert.deepEqual(shownIn(page, t.inputOrientation), ['0']);
      assert.deepEqual(shownIn(page, t.slotPickGap), ['1', '200', '50']);
      assert.deepEqual(shownIn(page, t.multipick), ['4', '1', '1']);
      assert.deepEqual(shownIn(page, t.speed), [t.speedLow]);
      const headings = elements(page.root).filter((e) => /^h\d$/.test(e.localName)).map((e) => [e.localName, e.textContent]);
      assert.deepEqual(headings, [['h1', t.title], ['h5', t.bound], ['h5', t.general], ['h2', t.sure]]);
      const lists = elements(page.root).filter((e) => e.localName === 'ul').map((ul) => ul.children.length);
      assert.deepEqual(lists, [26 - 3, 4]); // rows 7, 9, 11 and 31 need a site, an electrical feeder, a clamp model
      assert.equal(elements(page.root).find((e) => hasClass(e, 'reset')).textContent, t.reset);
      assert.match(elements(page.root).find((e) => e.localName === 'p' && e.textContent.includes('VANTREL(r)')).textContent, /\S VANTREL\(r\)$/);
      assert.deepEqual(page.logged, []);
    });
  }

  it('options answered before the configuration: nothing built until the configuration, then the rows with the options\' values', async () => {
    const page = openPage('en', 'config');
    const calls = await started(page);
    calls.options.answer(200, { io_pick_angle: '90', correction_site_mounted: '1' });
    await settle();
    assert.equal(page.root.childNodes.length, 0);
    calls.configs.answer(200, { reelin_if: 'ele' });
    await until(() => row(page, 'Input Orientation:'));
    assert.deepEqual(shownIn(page, 'Input Orientation:'), ['90']);
    for (const label of ['Electrical reel feeder Wait/Time:', 'Correction/Site/Pick Gap:']) assert.ok(row(page, label), label);
    assert.equal(row(page, 'Air reel feeder Pull/Time:'), undefined);
    assert.equal(page.sent.length, 2);
    assert.deepEqual(page.logged, []);
  });

  // [when the configuration fails, what happens to the options' call before]
  const configFailures = [
    ['while the options are still out', () => {}, true],
    ['after the options answered', (calls) => calls.options.answer(200, { io_pick_angle: '33' }), false],
  ];
  for (const [when, before, cancelled] of configFailures) {
    it(`a configuration that could not be read ${when}: an alert without the path, the frame, "Try again" asks for both and builds the page`, async () => {
      const page = openPage('en', 'config');
      const calls = await started(page);
      before(calls);
      // a 500 without a kind is none the page knows: not its body, but the words for other
      calls.configs.answer(500, '{"error":"down"}');
      await until(() => page.alerts.length === 1);
      assert.equal(page.alerts[0], `The machine's answer could not be used: ${en.kinds.other}.`);
      assert.equal(Boolean(calls.options.aborted), cancelled, 'the options call');
      await settle();
      // one line, the configuration's: the options of a failed start are nobody's to tell
      assert.equal(page.logged.length, 1, page.logged.join('\n'));
      assert.ok(page.logged[0].includes('/api/v3/json/other/configs'), page.logged[0]);
      assert.equal(page.sent.length, 2);
      // the frame: title, the failed load, the footer; no rows
      assert.deepEqual(headingsOf(page), [en.config.title]);
      assert.ok(page.root.textContent.includes('VANTREL(r)'));
      assert.ok(loadFailed(page) && loadFailed(page).textContent.startsWith(en.load.failed));
      assert.equal(row(page, en.config.inputOrientation), undefined);
      tryAgain(page);
      const again = await started(page, 2);
      again.options.answer(200, { io_pick_angle: '45' });
      again.configs.answer(200, {});
      await until(() => row(page, en.config.inputOrientation));
      assert.deepEqual(shownIn(page, en.config.inputOrientation), ['45']);
      assert.equal(loadFailed(page), undefined);
      assert.equal(page.alerts.length, 1);
    });
  }

  for (const [folder, texts] of VARIANTS.slice(0, 2)) {
    it(`${folder}: with the machine away: the frame and the notice, no alert; the page builds once the machine is back`, async () => {
      const page = openPage(folder, 'config', { record: LINK_DOWN }, 30);
      const live = (await channelOf(page)).receive(LIVE_DOWN);
      const calls = await started(page);
      // both fail before the page hears of either
      calls.configs.fail('refused');
      calls.options.fail('refused');
      await until(() => elements(page.root).some((e) => e.localName === 'h1'));
      const notice = elements(page.doc.body).find((e) => hasClass(e, 'machine-notice'));
      assert.ok(notice, 'no notice');
      assert.equal(notice.getAttribute('role'), 'alert');
      assert.ok(notice.textContent.includes('127.0.0.1:8081') && notice.textContent.includes(texts.kinds.refused), notice.textContent);
      assert.equal(within(page.root, 'load-failed').length, 0);
      assert.deepEqual(page.alerts, []);
      assert.equal(page.logged.length, 1);
      page.link.record = LINK_BACK;
      live.receive(LIVE_BACK);
      const again = await started(page, 2);
      again.configs.answer(200, {});
      again.options.answer(200, {});
      await until(() => row(page, texts.config.inputOrientation));
      assert.equal(elements(page.doc.body).find((e) => hasClass(e, 'machine-notice')), undefined);
      assert.equal(page.sent.length, 4);
    });
  }

  it('options failing while the configuration is still out: said once the page is built; "Try again" asks for the options alone', async () => {
    const page = openPage('en', 'config');
    const calls = await started(page);
    calls.options.answer(500, 'x');
    await settle();
    assert.equal(page.root.childNodes.length, 0);
    assert.deepEqual(page.logged, []);
    calls.configs.answer(200, {});
    await until(() => loadFailed(page), 'no notice of the failed load');
    assert.equal(page.logged.length, 1);
    assert.ok(page.logged[0].includes('/api/v3/json/other/options'), page.logged[0]);
    assert.deepEqual(headingsOf(page), [en.config.title, en.config.sure]);
    assert.deepEqual(within(page.root, 'editable'), []);
    assert.deepEqual(page.alerts, []);
    tryAgain(page);
    await until(() => page.sent.length === 3, 'no second load');
    await settle();
    assert.deepEqual(page.sent.slice(2).map((x) => x.url), [OPTIONS]);
    page.sent[2].answer(200, { io_pick_angle: '7' });
    await until(() => row(page, en.config.inputOrientation));
    assert.deepEqual(shownIn(page, en.config.inputOrientation), ['7']);
  });

  it('options failing with the machine away while the configuration is still out: the frame and the notice once built, the options alone once back', async () => {
    const page = openPage('en', 'config', { record: LINK_DOWN }, 30);
    const live = (await channelOf(page)).receive(LIVE_DOWN);
    const calls = await started(page);
    calls.options.fail('refused');
    await settle();
    calls.configs.answer(200, {});
    await until(() => elements(page.doc.body).some((e) => hasClass(e, 'machine-notice')), 'no notice');
    await until(() => headingsOf(page).length === 2, 'the page was not built');
    assert.deepEqual(headingsOf(page), [en.config.title, en.config.sure]);
    assert.equal(loadFailed(page), undefined, 'the notice says it all');
    assert.deepEqual(page.alerts, []);
    page.link.record = LINK_BACK;
    live.receive(LIVE_BACK);
    await until(() => page.sent.length === 3, 'the options were not asked again');
    await settle();
    assert.deepEqual(page.sent.slice(2).map((x) => x.url), [OPTIONS]);
    page.sent[2].answer(200, {});
    await until(() => row(page, en.config.inputOrientation));
    assert.equal(elements(page.doc.body).find((e) => hasClass(e, 'machine-notice')), undefined);
  });

  for (const [folder, texts] of VARIANTS) {
    it(`${folder}: failed options are logged and said in the page, with no values to edit; "Try again" loads`, async () => {
      const page = await opened(folder, {}, null);
      page.calls.options.answer(500, 'x');
      await until(() => page.logged.length === 1);
      assert.ok(page.logged[0].includes('/api/v3/json/other/options'));
      assert.deepEqual(page.alerts, []);
      const notice = () => within(page.root, 'load-failed')[0];
      // The page says it once the machine state has judged the failure: a step after the log.
      await until(() => notice(), 'no notice of the failed load');
      assert.ok(notice().textContent.startsWith(texts.load.failed));
      assert.equal(row(page, texts.config.socketPlaceGap), undefined);
      assert.deepEqual(within(page.root, 'editable'), []);

      elements(notice()).find((e) => e.localName === 'button').click();
      await until(() => page.sent.length === 3, 'no second load');
      assert.equal(page.sent[2].url, `${API}other/options`);
      page.sent[2].answer(200, {});
      await until(() => optionsShown(page), 'the options were not shown');
      assert.equal(notice(), undefined);
      assert.deepEqual(shownIn(page, texts.config.socketPlaceGap), ['-1', '200', '50', '50']);
    });
  }

  // [configuration, option values, labels shown, labels hidden]
  const conditions = [
    [{}, {}, ['Air reel feeder Pull/Time:'], ['Electrical reel feeder Wait/Time:', 'Correction/Site/Pick Gap:', 'Correction/Site/Place Gap:', 'Clamp Op Wait Time Open:']],
    [{ reelin_if: 'ele' }, { correction_site_mounted: '0' }, ['Electrical reel feeder Wait/Time:', 'Correction/Site/Pick Gap:', 'Correction/Site/Place Gap:'], ['Air reel feeder Pull/Time:']],
    [{ reelin_if: 'rs232' }, { correction_site_mounted: false, machine_info: { model: 'vantrel/tk53' } }, ['Clamp Op Wait Time Open:'], ['Air reel feeder Pull/Time:', 'Electrical reel feeder Wait/Time:', 'Correction/Site/Pick Gap:']],
    [{ reelin_if: 'remote' }, { machine_info: { model: 'vantrel/tk60' } }, [], ['Air reel feeder Pull/Time:', 'Electrical reel feeder Wait/Time:', 'Clamp Op Wait Time Open:']],
  ];
  for (const [configs, options, shown, hidden] of conditions) {
    it(`rows for ${JSON.stringify(configs)} and ${JSON.stringify(options)}`, async () => {
      const page = await opened('en', configs, options);
      for (const label of shown) assert.ok(row(page, label), `${label} missing`);
      for (const label of hidden) assert.equal(row(page, label), undefined, `${label} shown`);
    });
  }

  it('stores one edit at a time and takes it only on success', async () => {
    const page = await opened('en', {}, { io_pick_angle: '90' });
    const angle = () => within(row(page, 'Input Orientation:'), 'editable')[0];
    await until(() => angle().textContent === '90');

    await typeInto(page, angle(), '720'); // outside the range: nothing sent
    await settle();
    assert.equal(page.sent.length, 2);
    assert.equal(angle().textContent, '90');

    await typeInto(page, angle(), '-720');
    await until(() => page.sent.length === 3);
    const [store] = page.sent.slice(-1);
    assert.deepEqual([store.method, store.url, store.headers['Content-Type']], ['POST', `${API}other/options_s`, 'application/json;charset=utf-8']);
    assert.equal(store.body, '{"io_pick_angle":"-720"}');
    store.answer(200, '{"io_pick_angle":"-720","machine_info":{}}');
    await settle();
    assert.equal(angle().textContent, '-720');

    // a refused store goes back to the stored value
    await typeInto(page, angle(), '45');
    await until(() => page.sent.length === 4);
    assert.equal(angle().textContent, '45'); // shown at once, before the machine answers
    page.sent[3].answer(500, '{"error":"no"}');
    await until(() => page.alerts.length === 1);
    assert.equal(page.alerts[0], `Not stored: ${en.kinds.other}.`);
    assert.ok(page.logged.some((line) => line.includes('/api/v3/json/other/options_s')));
    await until(() => angle().textContent === '-720', 'the failed value stayed on show');
  });

  it('the options again at the end of a contact phase: every value takes the machine\'s but the one being edited, which says so', async () => {
    const page = await opened('en', {}, { io_pick_angle: '90', io_place_angle: '0' });
    const live = (await channelOf(page)).receive(LIVE_UP);
    const angle = () => within(row(page, 'Input Orientation:'), 'editable')[0];
    await until(() => angle().textContent === '90');
    angle().click();
    let box;
    await until(() => (box = within(page.root, 'editable-box')[0]), 'no text box opened');
    box.value = '45';
    dispatch(box, 'input');
    live.receive(CONTACT_END);
    await until(() => page.sent.length === 3, 'the options were not asked again');
    assert.deepEqual([page.sent[2].method, page.sent[2].url], ['GET', OPTIONS]);
    page.sent[2].answer(200, { io_pick_angle: '180', io_place_angle: '270' });
    await until(() => shownIn(page, 'Output Orientation:')[0] === '270');
    assert.equal(within(page.root, 'editable-box')[0], box, 'the box being typed in was closed');
    assert.equal(box.value, '45');
    const line = () => within(page.root, 'newer-values')[0];
    assert.ok(line(), 'no word of the newer value');
    // the edit ends as ever: stored, and then the machine has what was typed
    dispatch(box, 'keydown', { key: 'Enter' });
    await until(() => page.sent.length === 4);
    assert.equal(page.sent[3].body, '{"io_pick_angle":"45"}');
    page.sent[3].answer(200, '{"io_pick_angle":"45"}');
    await until(() => !line());
    assert.equal(angle().textContent, '45');
    assert.deepEqual(page.alerts, []);
  });

  it('"Use Correction/Site:" takes empty text and stores the empty string', async () => {
    const page = await opened('en');
    await typeInto(page, within(row(page, 'Use Correction/Site:'), 'editable')[0], '');
    await until(() => page.sent.length === 3);
    assert.equal(page.sent[2].body, '{"automatic_correction":""}');
    assert.equal(row(page, 'Use Correction/Site:').textContent.endsWith('（次）'), true);
  });

  it('toggles store "1"/"0"; choices show the entry at their position and store its id', async () => {
    const page = await opened('en', {}, { automatic_device: '1', automatic_multipick: '3', machine_speed: '7', machine_buzz: '2' });
    await until(() => shownIn(page, 'Machine Speed:')[0] === '7');
    assert.deepEqual(shownIn(page, 'Device/Socket check:'), ['yes']);
    assert.deepEqual(shownIn(page, 'Multipick:')[0], '2');
    assert.deepEqual(shownIn(page, 'Machine Speed:'), ['7']); // no entry: the value itself
    assert.deepEqual(shownIn(page, 'Buzzer/Mode:'), ['Light, long buzz (20s)']);

    within(row(page, 'Device/Socket check:'), 'editable')[0].click();
    await until(() => page.sent.length === 3);
    assert.equal(page.sent[2].body, '{"automatic_device":"0"}');
    page.sent[2].answer(200, '{}');

    await chooseIn(page, within(row(page, 'Multipick:'), 'editable')[0], 2);
    await until(() => page.sent.length === 4);
    assert.equal(page.sent[3].body, '{"automatic_multipick":"4"}');
    page.sent[3].answer(200, '{}');
    await until(() => shownIn(page, 'Multipick:')[0] === '4');

    await chooseIn(page, within(row(page, 'Machine Speed:'), 'editable')[0], 1);
    await until(() => page.sent.length === 5);
    assert.equal(page.sent[4].body, '{"machine_speed":"1"}');
    page.sent[4].answer(500, '');
    await until(() => page.alerts.length === 1);
    await until(() => shownIn(page, 'Machine Speed:')[0] === '7', 'the failed choice stayed on show');
  });

  for (const [folder, texts] of VARIANTS.slice(0, 2)) {
    it(`${folder}: "Reset" asks first; "No" and a click outside do nothing, "Yes" stores the reset set and shows the answer`, async () => {
      const t = texts.config;
      const page = await opened(folder, {}, { io_pick_angle: '33' });
      await until(() => shownIn(page, t.inputOrientation)[0] === '33');
      const resetButton = elements(page.root).find((e) => hasClass(e, 'reset'));
      const button = (text) => elements(dialog(page)).find((e) => e.localName === 'button' && e.textContent === text);
      assert.equal(dialog(page).open, false);
      assert.equal(dialog(page).getAttribute('aria-label'), 'Confirm Modal');

      resetButton.click();
      await until(() => dialog(page).open);
      const heading = elements(dialog(page)).find((e) => e.localName === 'h2');
      assert.deepEqual([heading.textContent, heading.style.color], [t.sure, '#f00']);
      assert.ok(elements(dialog(page)).some((e) => e.localName === 'p' && e.textContent === ' This will reset current settings to default. '));
      assert.deepEqual(elements(dialog(page)).filter((e) => e.localName === 'button').map((b) => [b.textContent, b.getAttribute('class')]), [
        [t.notSure, 'left'],
        [t.yes, 'right'],
      ]);
      button(t.notSure).click();
      await until(() => !dialog(page).open);

      resetButton.click();
      await until(() => dialog(page).open);
      dialog(page).click(); // the dialog itself, outside its body: the backdrop
      await until(() => !dialog(page).open);

      resetButton.click();
      await until(() => dialog(page).open);
      dialog(page).close(); // what Escape does to a modal dialog
      await until(() => !dialog(page).open);
      await settle();
      assert.equal(page.sent.length, 2, 'nothing stored while only closing');

      resetButton.click();
      await until(() => dialog(page).open);
      button(t.yes).click();
      await until(() => page.sent.length === 3);
      assert.equal(dialog(page).open, false);
      const [reset] = page.sent.slice(-1);
      assert.deepEqual([reset.method, reset.url], ['POST', `${API}other/options_s`]);
      assert.deepEqual(Object.keys(reset.json), Object.keys(RESET_SET));
      assert.deepEqual(reset.json, RESET_SET);
      assert.equal(shownIn(page, t.inputOrientation)[0], '33', 'nothing taken before the answer');
      reset.answer(200, { ...RESET_SET, io_pick_angle: '5', correction_site_mounted: '1' });
      await until(() => shownIn(page, t.inputOrientation)[0] === '5');
      assert.ok(row(page, t.correctionPickGap), 'the answer, not the reset set, decides the rows');
    });
  }

  it('a failed reset alerts and keeps the values', async () => {
    const page = await opened('en', {}, { io_pick_angle: '33' });
    await until(() => shownIn(page, 'Input Orientation:')[0] === '33');
    elements(page.root).find((e) => hasClass(e, 'reset')).click();
    await until(() => dialog(page).open);
    elements(dialog(page)).find((e) => e.textContent === 'Yes').click();
    await until(() => page.sent.length === 3);
    page.sent[2].answer(500, '{"error":"no"}');
    await until(() => page.alerts.length === 1);
    assert.ok(page.logged.some((line) => line.includes('/api/v3/json/other/options_s')));
    assert.equal(shownIn(page, 'Input Orientation:')[0], '33');
  });
});
