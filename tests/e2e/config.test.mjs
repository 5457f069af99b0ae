// The configuration page against the simulated machine through the program: rows shown
// by the machine's configuration and options, every edit stored on the machine at once
// (or refused before it leaves), and "Reset" behind its confirmation dialog.
import assert from 'node:assert/strict';
import { afterEach, describe, test } from 'node:test';
import * as en from '../../dashboard/texts/en.js';
import { afterPaint, API, countOf, dialogsAfter, holdRequests, ORIGIN, textOf, until, useStack } from './harness.mjs';

const STORE = '/api/v3/json/other/options_s';
const AIR = 'Air reel feeder Pull/Time:';
const ELE = 'Electrical reel feeder Wait/Time:';
const CORRECTION_PICK = 'Correction/Site/Pick Gap:';
const CORRECTION_PLACE = 'Correction/Site/Place Gap:';
const CLAMP = 'Clamp Op Wait Time Open:';

describe('configuration page', { timeout: 140000 }, () => {
  const stack = useStack();
  afterEach(async () => {
    await stack.sim.setHttpMode('normal');
    await stack.sim.reset();
  });

  const options = () => stack.sim.api('other/options');
  const stores = async () => (await stack.sim.state()).requests.filter((r) => r.method === 'POST' && r.url === STORE);

  // The page once the machine's options are in: io_pick_angle is set on the machine to
  // a value the reset set does not hold, and the page waits for it.
  async function open(lang = 'en', { angle = '90' } = {}) {
    await stack.sim.api('other/options', { io_pick_angle: angle });
    const view = await stack.open('/config.html', { lang });
    await until(async () => (await textOf(view.page, 'li .editable')) === angle, { message: 'the options did not load' });
    await afterPaint(view.page);
    return view;
  }
  // The selector of the row whose text holds label.
  const row = (label) => `li::-p-contains(${JSON.stringify(label)})`;
  const labels = (page) => page.$$eval('li', (items) => items.map((li) => li.firstChild.textContent));
  const shown = (page, label) => page.$$eval(`${row(label)} .editable`, (els) => els.map((el) => el.textContent));

  async function edit(page, label, index, text) {
    await page.locator(`${row(label)}::-p-nth(${index} .editable)`).click();
    await page.waitForSelector('input.editable-box', { visible: true });
    if (text === '') await page.keyboard.press('Backspace');
    else await page.keyboard.type(text);
    await page.keyboard.press('Enter');
    await afterPaint(page);
  }

  // The page opened on a page that calls nothing first, so that request handlers that
  // setUp gives it hold the configuration page's calls from its start.
  async function openAfter(setUp) {
    const view = await stack.open('/project.html');
    const result = setUp(view.page);
    await view.page.goto(`${ORIGIN}/config.html`);
    return { view, ...result };
  }

  test('asks for the configuration and the options at once', async () => {
    await stack.sim.api('other/options', { io_pick_angle: '90' });
    const { view, held, release } = await openAfter((page) => holdRequests(page, /\/api\/v3\/json\//));
    try {
      await until(() => held.length === 2, { message: 'the two calls did not go out before either was answered' });
      assert.deepEqual([...held].sort(), [`${API}other/configs`, `${API}other/options`]);
      release();
      await until(async () => (await textOf(view.page, 'li .editable')) === '90', { message: 'the options did not load' });
      assert.deepEqual(view.dialogs, []);
    } finally {
      await view.close();
    }
  });

  test('a configuration not had after the options answered: the alert, the frame; "Try again" asks for both and builds the page', async () => {
    await stack.sim.api('other/options', { io_pick_angle: '90' });
    let release;
    const gate = new Promise((r) => {
      release = r;
    });
    let asked = 0;
    const { view } = await openAfter((page) => {
      // the first call for the configuration held, then failed; later ones go through
      page.on('request', async (request) => {
        if (!/\/api\/v3\/json\/other\/configs/.test(request.url())) return;
        asked += 1;
        if (asked > 1) return;
        await gate;
        await request.abort('failed', 0);
      });
    });
    try {
      const { page } = view;
      const optionsIn = () =>
        page.evaluate(() => performance.getEntriesByType('resource').some((e) => e.name.includes('/other/options')));
      await until(optionsIn, { message: 'the options did not come while the configuration was held' });
      release();
      const [message] = await dialogsAfter(view, 1);
      assert.equal(message, en.away.unusable.replace('{reason}', en.away.addonSilent));
      await page.waitForSelector('.load-failed', { visible: true });
      assert.equal(await textOf(page, 'h1'), en.config.title);
      assert.equal(await countOf(page, 'li'), 0, 'rows without a configuration');
      // the page's own lines name the call (the browser adds one of its own for the failed load)
      const lines = view.consoleMessages.filter((m) => m.startsWith(`error: ${API}`));
      assert.equal(lines.length, 1, view.consoleMessages.join('\n'));
      assert.ok(lines[0].startsWith(`error: ${API}other/configs `), lines[0]);

      await page.locator('.load-failed button').click();
      await until(async () => (await textOf(page, 'li .editable')) === '90', { message: 'the page was not built' });
      const starts = view.requests.filter((r) => /other\/(configs|options)$/.test(r)).map((r) => r.split('/').at(-1));
      assert.deepEqual(starts.sort(), ['configs', 'configs', 'options', 'options']);
      assert.equal(await countOf(page, '.load-failed'), 0);
      assert.equal(view.dialogs.length, 1);
    } finally {
      await view.close();
    }
  });

  test('rows follow the feeder kind, the correction site and the model', async () => {
    // the default machine: air feeder, a correction site, a clamp model
    let view = await open();
    try {
      const shownLabels = await labels(view.page);
      assert.equal(shownLabels.length, 30);
      for (const label of [AIR, CORRECTION_PICK, CORRECTION_PLACE, CLAMP]) assert.ok(shownLabels.includes(label), label);
      assert.ok(!shownLabels.includes(ELE));
    } finally {
      await view.close();
    }

    await stack.sim.control('configs', { reelin_if: 'ele' });
    await stack.sim.api('other/options', { correction_site_mounted: '' });
    await stack.sim.control('model', { model: 'vantrel/tk60' });
    view = await open();
    try {
      const shownLabels = await labels(view.page);
      assert.ok(shownLabels.includes(ELE));
      for (const label of [AIR, CORRECTION_PICK, CORRECTION_PLACE, CLAMP]) assert.ok(!shownLabels.includes(label), label);
      assert.equal(shownLabels.length, 27);
    } finally {
      await view.close();
    }

    await stack.sim.control('configs', { reelin_if: 'rs232' });
    await stack.sim.api('other/options', { correction_site_mounted: '0' }); // "0" is a fitted site
    await stack.sim.control('model', { model: null });
    view = await open();
    try {
      const shownLabels = await labels(view.page);
      assert.ok(!shownLabels.includes(AIR) && !shownLabels.includes(ELE));
      assert.ok(shownLabels.includes(CORRECTION_PICK) && shownLabels.includes(CORRECTION_PLACE));
      assert.ok(!shownLabels.includes(CLAMP));
    } finally {
      await view.close();
    }
  });

  test('an edit is stored on the machine at once; one outside its range never leaves the page', async () => {
    const view = await open();
    try {
      const { page } = view;
      await edit(page, 'Input Orientation:', 0, '720');
      assert.deepEqual(await shown(page, 'Input Orientation:'), ['90']);
      await edit(page, 'Slot/Pick Gap:', 0, '10');
      assert.deepEqual(await stores(), [], 'nothing sent for refused values');

      await edit(page, 'Input Orientation:', 0, '-720');
      await until(async () => (await options()).io_pick_angle === '-720', { message: 'not stored' });
      await edit(page, 'Slot/Pick Gap:', 2, '9999');
      await until(async () => (await options()).motion_pp_pick_stable_time_at_slot === '9999');
      assert.deepEqual((await stores()).map((r) => r.body), ['{"io_pick_angle":"-720"}', '{"motion_pp_pick_stable_time_at_slot":"9999"}']);
      assert.deepEqual(await shown(page, 'Slot/Pick Gap:'), ['1', '200', '9999']);
      assert.deepEqual(view.dialogs, []);
    } finally {
      await view.close();
    }
  });

  test('a toggle stores "1"/"0"; a choice shows the entry at its position and stores its id', async () => {
    await stack.sim.api('other/options', { automatic_multipick: '3' });
    const view = await open();
    try {
      const { page } = view;
      assert.deepEqual(await shown(page, 'Device/Socket check:'), ['no']);
      await page.locator(`${row('Device/Socket check:')} .editable`).click();
      await until(async () => (await options()).automatic_device === '1');
      assert.deepEqual(await shown(page, 'Device/Socket check:'), ['yes']);

      assert.equal((await shown(page, 'Multipick:'))[0], '2');
      await page.locator(`${row('Multipick:')} .editable`).click();
      await page.locator(`${row('Multipick:')} option::-p-exact(4)`).click();
      await until(async () => (await options()).automatic_multipick === '4');

      await page.locator(`${row('Machine Speed:')} .editable`).click();
      await page.locator(`${row('Machine Speed:')} option::-p-exact(High)`).click();
      await until(async () => (await options()).machine_speed === '2');
      await afterPaint(page);
      assert.deepEqual(await shown(page, 'Machine Speed:'), ['High']);
    } finally {
      await view.close();
    }
  });

  test('Escape or a letter on a focused toggle stores nothing; Space stores the flip', async () => {
    const view = await open();
    try {
      const { page } = view;
      const toggle = `${row('Stop at NG Full:')} .editable`;
      const text = () => page.$eval(toggle, (el) => el.textContent);
      const before = await text();
      await page.focus(toggle);
      for (const key of ['Escape', 'y', 'ArrowDown']) await page.keyboard.press(key);
      await afterPaint(page);
      assert.equal(await text(), before);
      await page.keyboard.press(' ');
      await until(async () => (await stores()).length > 0);
      const flipped = before === 'yes' ? '0' : '1';
      assert.deepEqual((await stores()).map((r) => r.body), [`{"automatic_stop_at_ng_full":"${flipped}"}`]);
    } finally {
      await view.close();
    }
  });

  test('a store the machine does not take: an alert saying why (no request path), console line, the old value back', async () => {
    const view = await open();
    try {
      const { page } = view;
      await stack.sim.setHttpMode('off');
      await edit(page, 'Input Orientation:', 0, '45');
      const [message] = await dialogsAfter(view, 1);
      assert.equal(message, 'Not stored: the connection broke off.');
      assert.ok(view.consoleMessages.some((m) => m.startsWith('error:') && m.includes(STORE)), view.consoleMessages.join('\n'));
      await until(async () => (await shown(page, 'Input Orientation:'))[0] === '90', { message: 'the refused value stayed' });
      await stack.sim.setHttpMode('normal');
      assert.equal((await options()).io_pick_angle, '90');
    } finally {
      await view.close();
    }
  });

  for (const [lang, texts] of [
    ['en', { reset: 'Reset', sure: 'Are you sure?', yes: 'Yes', no: 'No, I am not sure yet.' }],
    ['zh', { reset: '重置', sure: '你确定吗？', yes: '是的', no: '不，下次吧。' }],
  ]) {
    test(`"Reset": Escape, a click outside and "No" close the dialog; "Yes" stores the reset set (${lang})`, async () => {
      const view = await open(lang);
      try {
        const { page } = view;
        const dialog = 'dialog.confirm';
        const isOpen = () => page.$eval(dialog, (d) => d.open);
        const resetButton = page.locator('button.reset');
        assert.equal(await textOf(page, 'button.reset'), texts.reset);
        assert.equal(await isOpen(), false);

        await resetButton.click();
        await until(isOpen);
        assert.equal(await page.$eval(dialog, (d) => d.getAttribute('aria-label')), 'Confirm Modal');
        assert.equal(await textOf(page, `${dialog} h2`), texts.sure);
        assert.equal(await page.$eval(`${dialog} h2`, (h) => getComputedStyle(h).color), 'rgb(255, 0, 0)');
        await page.keyboard.press('Escape');
        await until(async () => !(await isOpen()), { message: 'Escape left it open' });

        await resetButton.click();
        await until(isOpen);
        await page.mouse.click(3, 3); // the backdrop
        await until(async () => !(await isOpen()), { message: 'a click outside left it open' });

        await resetButton.click();
        await until(isOpen);
        await page.locator(`${dialog} button::-p-exact(${JSON.stringify(texts.no)})`).click();
        await until(async () => !(await isOpen()));
        assert.deepEqual(await stores(), [], 'closing stores nothing');

        await resetButton.click();
        await until(isOpen);
        await page.locator(`${dialog} button::-p-exact(${JSON.stringify(texts.yes)})`).click();
        await until(async () => (await stores()).length === 1);
        assert.equal(await isOpen(), false);
        const body = JSON.parse((await stores())[0].body);
        assert.equal(Object.keys(body).length, 99);
        assert.deepEqual([body.io_pick_angle, body.io_trashtray_rows, body.machine_io], ['0', '20', 'Tray-to-Tray']);
        const machine = await options();
        for (const [name, value] of Object.entries(body)) assert.equal(machine[name], value, name);
        // the page shows the machine's answer
        await until(async () => (await shown(page, lang === 'en' ? 'Input Orientation:' : '进料角度：'))[0] === machine.io_pick_angle);
        assert.deepEqual(view.dialogs, []);
      } finally {
        await view.close();
      }
    });
  }

  test('"Reset" while the machine is away: alert, the values stay', async () => {
    const view = await open();
    try {
      const { page } = view;
      await stack.sim.setHttpMode('off');
      await page.locator('button.reset').click();
      await page.locator('dialog.confirm button::-p-exact(Yes)').click();
      await dialogsAfter(view, 1);
      assert.ok(view.consoleMessages.some((m) => m.includes(STORE)));
      await afterPaint(page);
      assert.deepEqual(await shown(page, 'Input Orientation:'), ['90']);
    } finally {
      await view.close();
    }
  });
});
