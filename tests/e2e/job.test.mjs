// The job page: the facts of the machine's current job, and an "Update" that stores the
// edited name and target on the machine and shows them only once the machine has
// answered with the stored job.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { API, countOf, holdRequests, ORIGIN, textOf, textsOf, until, useStack } from './harness.mjs';

const LABELS = {
  en: { device: 'IC/Name:', adapter: 'Adapter:', model: 'Model/Name:', operator: 'Operator:', id: 'ID:', job: 'Job:', update: 'Update' },
  zh: { device: '芯片名：', adapter: '适配器：', model: '机型：', operator: '操作员：', id: 'ID：', job: 'Job：', update: '更新' },
};

const FILL = '/api/v3/json/action/job_fill_info';

describe('job page', { timeout: 120000 }, () => {
  const stack = useStack({ resetEach: true });

  // The lines the facts block must show for this job, project and machine.
  function expectedFacts(lang, job, jinfo) {
    const t = LABELS[lang];
    return [
      `${t.device} ${jinfo.device_name}`,
      `Checksum: ${jinfo.checksum}`,
      `${t.adapter} ${jinfo.machine_name}`,
      `${t.model} ${jinfo.model_name}`,
      `${t.operator} ${jinfo.user_name}`,
      `Quantity: ${job.qty.qty} , ${job.qty.ctrl === 2 ? 'Total' : 'Pass Only'}`,
      `Pass: ${job.pass}`,
      `Fail: ${job.fail}`,
      `Start: ${job.start_at}`,
      `Stop: ${job.stop_at}`,
      `Used: ${job.used}`,
      `${t.id} ${job.rowid}`,
      `${t.job} ${job.name}`,
    ];
  }

  // What the machine holds now, read past the program.
  async function machineView() {
    const machine = (await stack.sim.api('query/machine_info')).payload;
    const job = (await stack.sim.api('query/statistics_job_info')).payload;
    const project = (await stack.sim.api('query/statistics_project_info')).payload;
    return { machine, job, project };
  }

  const facts = (view) => textsOf(view.page, '.fact');
  const settledFacts = async (view, expected) => {
    let last;
    await until(async () => JSON.stringify((last = await facts(view))) === JSON.stringify(expected), {
      timeoutMs: 5000,
    }).catch(() => {});
    return last;
  };

  // The js field of the last form the machine received.
  async function lastFill() {
    const { requests } = await stack.sim.state();
    const post = requests.filter((r) => r.method === 'POST' && r.url === FILL).at(-1);
    assert.ok(post, 'the machine got no job_fill_info');
    assert.match(post.headers['content-type'], /^multipart\/form-data; boundary=/);
    const field = /name="js"\r\n\r\n([\s\S]*?)\r\n--/.exec(post.body);
    assert.ok(field, `no js field in ${post.body}`);
    return JSON.parse(field[1]);
  }

  test('asks for the machine, the job and the project at once, and shows the job once all three are in', async () => {
    // a page that calls nothing, so that the calls are held from the job page's start
    const view = await stack.open('/project.html');
    try {
      const { page } = view;
      const { release, held } = holdRequests(page, /\/api\/v3\/json\//);
      await page.goto(`${ORIGIN}/job.html`);
      await until(() => held.length === 3, { message: 'the three calls did not go out before any was answered' });
      const paths = ['query/machine_info', 'query/statistics_job_info', 'query/statistics_project_info'];
      assert.deepEqual([...held].sort(), paths.map((p) => `${API}${p}`));
      assert.equal(await textOf(page, '#root'), '', 'something shown before the answers');
      release();
      const { job } = await machineView();
      await until(async () => (await facts(view)).at(-1) === `${LABELS.en.job} ${job.name}`, { message: 'the job did not come' });
      assert.deepEqual(view.dialogs, []);
      assert.deepEqual(view.pageErrors, []);
    } finally {
      await view.close();
    }
  });

  const cases = [
    // language, typed quantity, what travels, what the machine then keeps
    ['en', '250', 250, 250],
    ['zh', '12a', null, 0],
  ];
  for (const [lang, typed, sent, kept] of cases) {
    test(`shows the job's facts; "Update" changes them only after the machine's answer (${lang})`, async () => {
      const before = await machineView();
      assert.equal(before.job.jinfo, null, 'the running job has no details yet');
      assert.ok(before.project.pinfo, 'the current project has details');
      const barcode = before.project.pinfo.barcode;
      const jinfo = {
        device_name: before.project.pinfo.device,
        checksum: before.project.pinfo.checksum,
        machine_name: before.project.pinfo.name,
        model_name: barcode.slice(Math.max(barcode.lastIndexOf('/'), barcode.lastIndexOf('\\')) + 1),
        user_name: before.machine.user,
      };
      assert.ok(jinfo.model_name && !/[\\/]/.test(jinfo.model_name));

      const view = await stack.open('/job.html', { lang });
      try {
        const page = view.page;
        assert.deepEqual(await settledFacts(view, expectedFacts(lang, before.job, jinfo)), expectedFacts(lang, before.job, jinfo));
        const valueOf = (selector) => page.$eval(selector, (el) => el.value);
        const totalChecked = () => page.$eval('#qty_ctrl', (el) => el.checked);
        assert.equal(await valueOf('input[size="40"]'), before.job.name);
        assert.equal(await totalChecked(), before.job.qty.ctrl === 2);

        const name = `${before.job.name}-${lang}`;
        const total = before.job.qty.ctrl !== 2;
        await page.locator('input[size="40"]').fill(name);
        await page.locator('input[type="text"]:not([size])').fill(typed);
        if ((await totalChecked()) !== total) await page.locator('#qty_ctrl').click();
        assert.equal(await totalChecked(), total);

        const gate = holdRequests(page, /\/api\/v3\/json\/query\/statistics_job_info$/);
        await page.locator(`button::-p-exact(${LABELS[lang].update})`).click();
        await until(() => gate.held.length > 0, { message: 'the page did not ask for the stored job' });

        // stored on the machine, but the page has not heard back yet
        const stored = (await stack.sim.api('query/statistics_job_info')).payload;
        assert.equal(stored.name, name);
        assert.deepEqual(stored.qty, { qty: kept, ctrl: total ? 2 : 0 });
        assert.deepEqual(stored.jinfo, jinfo, 'the first update stores the operator and the project details');
        const form = await lastFill();
        assert.equal(form.name, name);
        assert.deepEqual(form.qty, { qty: sent, ctrl: total ? 2 : 0 });
        assert.equal(form.display.name, before.job.name);
        assert.deepEqual(await facts(view), expectedFacts(lang, before.job, jinfo));

        gate.release();
        const after = expectedFacts(lang, stored, jinfo);
        assert.deepEqual(await settledFacts(view, after), after);
        // the boxes keep what was typed, the check box follows the stored rule
        assert.equal(await valueOf('input[type="text"]:not([size])'), typed);
        assert.equal(await totalChecked(), total);
        assert.deepEqual(view.pageErrors, []);
        assert.deepEqual(view.dialogs, []);
      } finally {
        await view.close();
      }
    });
  }

  test(`an answer the page can't read: the frame and the failed load with "Try again", no alert`, async () => {
    await stack.sim.control('status', { doc: 'statistics_project_info', mode: 'not_json' });
    const view = await stack.open('/job.html');
    try {
      await until(() => view.consoleMessages.some((m) => m.includes('found error: ')), { message: 'no console line' });
      await view.page.waitForSelector('.load-failed', { visible: true });
      assert.equal(await view.page.$eval('.load-failed', (el) => el.getAttribute('role')), 'alert');
      // the labels, no values
      assert.deepEqual(await facts(view), expectedFacts('en', { qty: {} }, {}).map((line) => `${line.split(' ')[0]} `));
      assert.equal(await view.page.$eval(`button::-p-exact(${LABELS.en.update})`, (el) => el.disabled), true);
      assert.deepEqual(view.dialogs, []);
      // mended on the machine: "Try again" shows the job
      await stack.sim.control('status', { doc: 'statistics_project_info', mode: 'good' });
      await view.page.locator('.load-failed button').click();
      const { job } = await machineView();
      await until(async () => (await facts(view)).at(-1) === `${LABELS.en.job} ${job.name}`, { message: 'the job did not come' });
      assert.equal(await countOf(view.page, '.load-failed'), 0);
    } finally {
      await view.close();
    }
  });

  test('an "Update" the machine never gets says so beside the button, no alert, and changes nothing shown', async () => {
    const view = await stack.open('/job.html');
    try {
      await view.page.waitForSelector('.fact', { visible: true });
      const before = await facts(view);
      await stack.sim.setHttpMode('off');
      await view.page.locator(`button::-p-exact(${LABELS.en.update})`).click();
      await view.page.waitForSelector('.action-result', { visible: true });
      assert.equal(await view.page.$eval('.action-result', (el) => el.getAttribute('role')), 'alert');
      assert.equal(await textOf(view.page, '.action-result'), 'Not stored: the connection broke off.');
      assert.deepEqual(view.dialogs, []);
      assert.deepEqual(await facts(view), before);
    } finally {
      await stack.sim.setHttpMode('normal');
      await view.close();
    }
  });
});
