// The machine away and back, as an operator meets it: every page that calls the machine
// says once, in its language, that the machine at its address can't be reached and why,
// with the way to change the address, and never alerts a request; the configuration and
// job pages draw their frame; once the machine is back every page loads again without a
// reload. A slow call shows that the page waits; "Ok" and "Update" say what they did.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import * as en from '../../dashboard/texts/en.js';
import * as zh from '../../dashboard/texts/zh.js';
import { countOf, pointAtMachine, settledText, startSim, textOf, textsOf, until, useStack } from './harness.mjs';

const TEXTS = { en, zh };
const fill = (template, slots) => template.replace(/\{(\w+)\}/g, (_, name) => slots[name]);

// What the notice must read for the machine at `address` away for the failure `kind`
// (one the notice words with the `unreachable` sentence).
const awayNotice = (t, address, kind) =>
  `${fill(t.away.unreachable, { machine: address, reason: t.kinds[kind] })} ${t.away.back} ${t.away.change}`;

// Every page that calls the machine, with what shows that it has its data.
const PAGES = [
  ['index', '/'],
  ['about', '/about.html'],
  ['machine', '/machine.html'],
  ['job', '/job.html'],
  ['reports', '/reports.html'],
  ['config', '/config.html'],
];

describe('the machine away and back', { timeout: 140000 }, () => {
  const stack = useStack({ resetEach: true });

  const resultOf = async (page) => ({
    role: await page.$eval('.action-result', (el) => el.getAttribute('role')),
    text: await textOf(page, '.action-result'),
  });
  // Whether #update is switched off, once the page has drawn it.
  const updateOff = (page) => page.locator('#update').map((el) => el.disabled).wait();

  test('"Ok" on the I/O page says that the machine took the values, or that it did not and why', async () => {
    for (const lang of ['en', 'zh']) {
      const t = TEXTS[lang];
      const view = await stack.open('/machine.html', { lang });
      try {
        const { page } = view;
        await until(async () => !(await updateOff(page)), { message: 'not loaded' });
        assert.equal(await countOf(page, '.action-result'), 0, 'said before anything was done');
        await page.locator('#update').click();
        await page.waitForSelector('.action-result', { visible: true });
        assert.deepEqual(await resultOf(page), { role: 'status', text: t.action.stored });

        // the machine takes the call and drops it: the alert the page always gave, and why
        await stack.sim.setHttpMode('off');
        await page.locator('#update').click();
        await until(async () => (await resultOf(page).catch(() => ({}))).role === 'alert', { message: 'no failure said' });
        assert.deepEqual(await resultOf(page), { role: 'alert', text: fill(t.action.notStored, { reason: t.kinds.connection_broken }) });
        assert.deepEqual(view.dialogs.map((d) => d.message), ['internal error;']);
      } finally {
        await stack.sim.setHttpMode('normal');
        await view.close();
      }
    }
  });

  test('"Update" on the job page says that the machine took the values', async () => {
    for (const lang of ['en', 'zh']) {
      const view = await stack.open('/job.html', { lang });
      try {
        const { page } = view;
        await page.waitForSelector('.fact', { visible: true });
        assert.equal(await countOf(page, '.action-result'), 0);
        await page.locator(`button::-p-exact(${TEXTS[lang].job.update})`).click();
        await page.waitForSelector('.action-result', { visible: true });
        assert.deepEqual(await resultOf(page), { role: 'status', text: TEXTS[lang].action.stored });
        assert.deepEqual(view.dialogs, []);
      } finally {
        await view.close();
      }
    }
  });

  test('a call the machine takes and never answers: the page says it waits', async () => {
    await stack.sim.control('status', { doc: 'statistics_job_info', mode: 'no_answer' });
    for (const lang of ['en', 'zh']) {
      const view = await stack.open('/job.html', { lang });
      try {
        const waiting = '.machine-waiting';
        await until(() => view.requests.some((r) => r.includes('statistics_job_info')), { message: 'the call did not go out' });
        await until(() => textOf(view.page, waiting), { timeoutMs: 8000, message: 'no waiting line' });
        assert.equal(await textOf(view.page, waiting), TEXTS[lang].away.waiting);
        assert.equal(await view.page.$eval(waiting, (el) => el.getAttribute('role')), 'status');
        assert.equal(await textOf(view.page, '#root'), '', 'nothing of the job before its answer');
        assert.deepEqual(view.dialogs, []);
      } finally {
        await view.close();
      }
    }
  });

  test('a machine address whose name does not resolve: the notice says no computer of that name is known, in each language', async () => {
    const host = 'no-such-host.invalid';
    const address = `${host}:${stack.sim.port}`;
    await pointAtMachine(stack.sim.port, host);
    try {
      for (const lang of ['en', 'zh']) {
        const t = TEXTS[lang];
        const view = await stack.open('/', { lang });
        try {
          const { page } = view;
          const expected = awayNotice(t, address, 'no_such_host');
          // the link may still be on its way to the new address when the page asks
          assert.equal(await settledText(page, '.machine-notice', expected, { timeoutMs: 10000 }), expected, lang);
          assert.equal(await page.$eval('.machine-notice a', (el) => el.getAttribute('href')), '/settings', lang);
          assert.equal(await countOf(page, '[role="alert"]'), 1, `${lang}: one notice, nothing else alarming`);
          assert.deepEqual(view.dialogs, [], lang);
        } finally {
          await view.close();
        }
      }
    } finally {
      await pointAtMachine(stack.sim.port);
    }
  });

  test('every page with the machine away: one notice in its language, no alert; each loads again once the machine is back', async () => {
    const port = stack.sim.port;
    const address = `127.0.0.1:${port}`;
    // What the machine holds, to know each page's data when it is back.
    const { value: mode } = await stack.sim.api('option/machine_io');
    const about = Object.keys((await stack.sim.api('query/help_about')).payload).length;
    const { payload: job } = await stack.sim.api('query/statistics_job_info');
    const { payload: facts } = await stack.sim.api('query/machine_info');
    const badge = (facts.mileage.xy / 1e6).toFixed(2);
    await stack.sim.stop();

    const views = [];
    try {
      for (const lang of ['en', 'zh']) {
        for (const [name, path] of PAGES) views.push({ lang, name, view: await stack.open(path, { lang }) });
      }
      for (const { lang, name, view } of views) {
        const t = TEXTS[lang];
        const { page } = view;
        const what = `${name} (${lang})`;
        await until(() => textOf(page, '.machine-notice'), { message: `${what}: no notice` });
        assert.equal(await textOf(page, '.machine-notice'), awayNotice(t, address, 'refused'), what);
        assert.equal(await page.$eval('.machine-notice', (el) => el.getAttribute('role')), 'alert', what);
        assert.equal(await page.$eval('.machine-notice a', (el) => el.getAttribute('href')), '/settings', what);
        assert.equal(await countOf(page, '[role="alert"]'), 1, `${what}: one notice, nothing else alarming`);
        if (name === 'config') {
          // the frame: title and footer, no rows
          assert.equal(await textOf(page, 'h1'), t.config.title, what);
          assert.ok((await textOf(page, '#root')).includes('VANTREL(r)'), what);
        }
        if (name === 'job') {
          assert.equal((await textsOf(page, '.fact')).length, 13, what);
          assert.equal(await page.$eval(`button::-p-exact(${t.job.update})`, (el) => el.disabled), true, what);
        }
        // marks the document: a reload would lose it
        await page.evaluate(() => {
          window.stillThisPage = true;
        });
      }

      stack.sim = await startSim({ port });

      const loaded = {
        index: async (page) => (await textOf(page, '#root')).endsWith(` ${mode}`),
        about: async (page) => (await textsOf(page, 'ul > li')).length === about,
        machine: async (page) => !(await updateOff(page)),
        job: async (page, t) => (await textsOf(page, '.fact')).at(-1) === `${t.job.job} ${job.name}`,
        reports: async (page) => (await textOf(page, '.badge')) === badge,
        config: async (page, t) => (await textOf(page, '#root')).includes(t.config.inputOrientation),
      };
      for (const { lang, name, view } of views) {
        const { page } = view;
        const what = `${name} (${lang})`;
        await until(() => loaded[name](page, TEXTS[lang]), { timeoutMs: 15000, message: `${what} did not load again` });
        await until(async () => (await countOf(page, '.machine-notice')) === 0, { message: `${what}: the notice stayed` });
        assert.equal(await page.evaluate(() => window.stillThisPage), true, `${what} was reloaded`);
        assert.deepEqual(view.dialogs, [], `${what}: alerts`);
        assert.deepEqual(view.pageErrors, [], what);
      }
    } finally {
      for (const { view } of views) await view.close();
    }
  });
});
