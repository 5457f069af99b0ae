// The I/O configuration page against the simulated machine through the program: the
// pair's radios and the boxes they call for, local edits, "Ok" storing everything and
// signalling the host button, and the alert when the machine is away.
import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';
import { afterPaint, countOf, dialogsAfter, textOf, textsOf, until, useStack } from './harness.mjs';

const LOAD = '/api/v3/json/other/options_with';
const TITLE = { en: 'I/O Configuration', zh: '进出料配置' };
const OK = { en: 'Ok', zh: '确定' };
const LOAD_FAILED = { en: 'Loading from the machine failed', zh: '从机器读取失败' };
const SAVE = '/api/v3/json/other/options';

describe('I/O configuration page', { timeout: 140000 }, () => {
  const stack = useStack();
  afterEach(async () => {
    await stack.sim.setHttpMode('normal');
    await stack.sim.reset();
  });

  const options = () => stack.sim.api('other/options');

  // The page once the machine's values are in: the NG tray starts at 15 rows on the page
  // and holds 20 on the machine.
  async function open(lang = 'en') {
    const view = await stack.open('/machine.html', { lang });
    const rows = (await options()).io_trashtray_rows;
    assert.notEqual(rows, '15');
    await until(async () => (await textOf(view.page, '#config_trash_tray .editable')) === rows, { message: 'the values did not load' });
    await afterPaint(view.page);
    await view.page.evaluate(() => {
      window.hostClicks = 0;
      document.getElementById('ButtonOK').addEventListener('click', () => window.hostClicks++);
    });
    return view;
  }
  const boxes = (page) => page.$$eval('.config', (els) => els.map((e) => e.id));
  const checked = (page) => page.$$eval('input.io:checked', (els) => els.map((e) => e.id));
  const hostClicks = (page) => page.evaluate(() => window.hostClicks);

  async function edit(page, selector, text) {
    await page.locator(selector).click();
    await page.waitForSelector('input.editable-box', { visible: true });
    await page.keyboard.type(text);
    await page.keyboard.press('Enter');
    await afterPaint(page);
  }

  async function save(page) {
    const before = (await stack.sim.state()).requests.length;
    await page.locator('#update').click();
    return before;
  }

  // Clicks a radio button and waits until it is the chosen one.
  async function choose(page, radio) {
    await page.locator(radio).click();
    await page.waitForSelector(`${radio}:checked`);
  }

  for (const lang of ['en', 'zh']) {
    test(`loads the 22 options once and shows the machine's pair and sizes (${lang})`, async () => {
      const view = await open(lang);
      try {
        const { page } = view;
        assert.equal(await textOf(page, 'h1'), TITLE[lang]);
        assert.equal(await textOf(page, '#update'), OK[lang]);
        const loads = (await stack.sim.state()).requests.filter((r) => r.method === 'POST' && r.url === LOAD);
        assert.equal(loads.length, 1);
        const names = JSON.parse(loads[0].body);
        assert.equal(names.length, 22);
        assert.equal(names[15], 'machine_io');
        assert.equal(names[21], 'machine_info');

        const machine = await options();
        assert.equal(machine.machine_io, 'Tray-to-Tray');
        assert.deepEqual(await checked(page), ['rd_input_tray', 'rd_output_tray']);
        // the default machine is the one model with an ancillary tray, switched off
        assert.deepEqual(await boxes(page), ['config_tray', 'config_trash_tray', 'use_ancillary_tray']);
        assert.deepEqual(await textsOf(page, '#config_trash_tray .editable'), [machine.io_trashtray_rows, machine.io_trashtray_cols]);
        assert.deepEqual(view.pageErrors, []);
        assert.deepEqual(view.dialogs, []);
      } finally {
        await view.close();
      }
    });
  }

  test('radios rebuild the pair and its boxes; "Ok" stores it and clicks the host button', async () => {
    const view = await open();
    try {
      const { page } = view;
      await choose(page, '#rd_input_reel_in');
      await afterPaint(page);
      assert.deepEqual(await boxes(page), ['config_tray', 'config_reel_in', 'config_trash_tray']);
      await choose(page, '#rd_output_tube_out');
      await afterPaint(page);
      assert.deepEqual(await boxes(page), ['config_tray', 'config_reel_in', 'config_tube_out', 'config_trash_tray']);
      assert.deepEqual(await checked(page), ['rd_input_reel_in', 'rd_output_tube_out']);
      assert.equal((await options()).machine_io, 'Tray-to-Tray', 'nothing is stored before "Ok"');

      await save(page);
      await until(async () => (await hostClicks(page)) === 1, { message: 'no click on ButtonOK' });
      assert.equal((await stack.sim.api('option/machine_io')).value, 'TapeIn-to-TubeOut');
      assert.deepEqual(view.dialogs, []);
    } finally {
      await view.close();
    }
  });

  test('the ancillary boxes: model, pair and switch decide them; tray rows carry over to the ancillary columns', async () => {
    await stack.sim.api('other/options', { use_ancillary_tray: '1' });
    let view = await open();
    try {
      const { page } = view;
      assert.deepEqual(await boxes(page), ['config_tray', 'config_trash_tray', 'use_ancillary_tray', 'ancillary_tray']);
      assert.equal(await countOf(page, '#ancillary_tray .editable.disabled'), 1);

      await edit(page, '#config_tray .editable', '120'); // outside 1..119
      assert.equal(await textOf(page, '#config_tray .editable'), '20');
      await edit(page, '#config_tray .editable', '30');
      assert.deepEqual(await textsOf(page, '#ancillary_tray .editable'), ['4', '30']);

      await page.locator('#use_ancillary_tray .editable').click(); // off: the geometry hides, its values stay
      await afterPaint(page);
      assert.deepEqual(await boxes(page), ['config_tray', 'config_trash_tray', 'use_ancillary_tray']);
      await choose(page, '#rd_output_reel_out');
      await afterPaint(page);
      assert.deepEqual(await boxes(page), ['config_tray', 'config_reel_out', 'config_trash_tray']);

      await save(page);
      await until(async () => (await hostClicks(page)) === 1);
      const stored = await options();
      assert.deepEqual(
        [stored.io_tray_rows, stored.io_ancillary_tray_cols, stored.use_ancillary_tray, stored.machine_io],
        ['30', '30', '0', 'Tray-to-TapeOut'],
      );
    } finally {
      await view.close();
    }

    await stack.sim.control('model', { model: 'vantrel/tk51' });
    await stack.sim.api('other/options', { machine_io: 'Tray-to-Tray', use_ancillary_tray: '1' });
    view = await open();
    try {
      assert.deepEqual(await boxes(view.page), ['config_tray', 'config_trash_tray']);
    } finally {
      await view.close();
    }
  });

  test('a toggle and a reel value travel with "Ok", as strings', async () => {
    const view = await open();
    try {
      const { page } = view;
      await page.locator('#div_conf_tray_as_trash .editable').click();
      await afterPaint(page);
      assert.equal(await textOf(page, '#div_conf_tray_as_trash .editable'), 'yes');
      await choose(page, '#rd_input_reel_in');
      await afterPaint(page);
      await edit(page, '#config_reel_in .editable', '2'); // only 1 is a valid reel-in count
      assert.equal(await textOf(page, '#config_reel_in .editable'), '1');
      await choose(page, '#rd_output_tube_out');
      await afterPaint(page);
      await edit(page, '#config_tube_out::-p-nth(1 .editable)', '9999');
      await save(page);
      await until(async () => (await hostClicks(page)) === 1);
      const stored = await options();
      assert.deepEqual([stored.tray_as_trash, stored.io_reelin_cell_number, stored.io_tubeout_capacity], ['1', '1', '9999']);
      const body = JSON.parse((await stack.sim.state()).requests.filter((r) => r.method === 'POST' && r.url === '/api/v3/json/other/options').at(-1).body);
      assert.deepEqual(body.machine_info, (await stack.sim.api('other/options_with', ['machine_info'])).machine_info);
      assert.equal(body.io_reelout_cell_clearance, undefined);
    } finally {
      await view.close();
    }
  });

  for (const lang of ['en', 'zh']) {
    test(`"Ok" while the machine is away: "internal error;", values kept, no host click (${lang})`, async () => {
      const view = await open(lang);
      try {
        const { page } = view;
        await edit(page, '#config_tray::-p-nth(1 .editable)', '12');
        await stack.sim.setHttpMode('off');
        await page.locator('#update').click();
        assert.deepEqual(await dialogsAfter(view, 1), ['internal error;']);
        assert.equal(view.dialogs[0].type, 'alert');
        assert.equal(await hostClicks(page), 0);
        assert.equal((await textsOf(page, '#config_tray .editable'))[1], '12');

        await stack.sim.setHttpMode('normal');
        await page.locator('#update').click();
        await until(async () => (await hostClicks(page)) === 1);
        assert.equal((await options()).io_tray_cols, '12');
      } finally {
        await view.close();
      }
    });
  }

  for (const lang of ['en', 'zh']) {
    test(`a failed load says so in the page; "Ok" stores nothing until "Try again" has loaded (${lang})`, async () => {
      const held = { machine_io: 'TapeIn-to-TubeOut', io_tray_rows: '44', io_trashtray_rows: '12', io_trashtray_cols: '6' };
      await stack.sim.api('other/options', held);
      const stores = async () => (await stack.sim.state()).requests.filter((r) => r.method === 'POST' && r.url === SAVE);
      const before = (await stores()).length; // the line above is one
      await stack.sim.setHttpMode('off');
      const view = await stack.open('/machine.html', { lang });
      try {
        const { page } = view;
        const notice = '.load-failed';
        await page.waitForSelector(notice, { visible: true, timeout: 10000 });
        assert.equal(await page.$eval(notice, (el) => el.getAttribute('role')), 'alert');
        const said = await textOf(page, notice);
        assert.ok(said.startsWith(LOAD_FAILED[lang]), said);
        assert.equal(await page.$eval('#update', (el) => el.disabled), true);
        // a click event straight at the switched-off button, as a script could send it
        await page.$eval('#update', (el) => el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, composed: true })));
        await page.keyboard.press('Enter');
        await stack.sim.setHttpMode('normal');
        await afterPaint(page);
        assert.equal((await stores()).length, before);
        const machine = await options();
        assert.deepEqual([machine.machine_io, machine.io_tray_rows, machine.io_trashtray_rows, machine.io_trashtray_cols], Object.values(held));

        await page.locator(`${notice} button`).click();
        await until(async () => (await textOf(page, '#config_trash_tray .editable')) === '12', { message: 'the second load did not land' });
        assert.equal(await countOf(page, notice), 0);
        await page.locator('#update').click();
        await until(async () => (await stores()).length === before + 1, { message: '"Ok" stored nothing after the load' });
        const body = JSON.parse((await stores()).at(-1).body);
        assert.deepEqual([body.machine_io, body.io_tray_rows, body.io_trashtray_rows, body.io_trashtray_cols], Object.values(held));
      } finally {
        await view.close();
      }
    });
  }
});
