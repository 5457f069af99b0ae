// Pages that sit open follow the machine through the add-on's push channel, with no
// polls: the notice within 2 s of the machine going away and the data again within 2 s
// of its return, without any action; the new counts within 2 s of the end of a contact
// phase, a field being edited keeping its text; and twelve open tabs leave a
// thirteenth page its connections.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import * as en from '../../dashboard/texts/en.js';
import { MENU_PAGES } from '../../dashboard/shared/menu.js';
import { CALLERS } from '../../dashboard/test-support/pages.mjs';
import { openTab, startSim, textOf, textsOf, until, useStack } from './harness.mjs';

// The bound of the pages' 2 s, plus what a loaded 2-core machine may add to it: the
// browser's timers, the program's threads and the simulator's start each lose a few
// hundred ms there. The link itself tries again once a second.
const SLACK_MS = 1500;
const WITHIN_MS = 2000 + SLACK_MS;

const fill = (template, slots) => template.replace(/\{(\w+)\}/g, (_, name) => slots[name]);
const awayNotice = (address, kind) =>
  `${fill(en.away.unreachable, { machine: address, reason: en.kinds[kind] })} ${en.away.back} ${en.away.change}`;
const connectedWords = (port) => fill(en.menu.link, { machine: `127.0.0.1:${port}`, state: en.menu.connected });

// The menu's word for the link, which only its push channel gives it.
const linkWord = (page) => page.$eval('#site-menu button', (b) => b.getAttribute('title'));
const apiCalls = (view) => view.requests.filter((r) => r.includes('/api/'));
const statusAsks = (view) => view.requests.filter((r) => new URL(r.split(' ')[1]).pathname === '/status');

// Waits for every one of `views` to meet its condition; answers the ms each took from `since`.
async function timesUntil(views, condition, since, { timeoutMs = 15000, what }) {
  const took = new Map();
  await until(
    async () => {
      for (const v of views) {
        if (!took.has(v) && (await condition(v).catch(() => false))) took.set(v, Date.now() - since);
      }
      return took.size === views.length;
    },
    { timeoutMs, intervalMs: 25, message: `${what}: ${views.filter((v) => !took.has(v)).map((v) => v.name).join(', ')}` },
  );
  return views.map((v) => [v.name, took.get(v)]);
}

describe('pages that sit open', { timeout: 140000 }, () => {
  const stack = useStack({ resetEach: true });

  test('twelve tabs open, each on its channel: a thirteenth page gets its data at once, and no tab polls', async (t) => {
    const { payload: job } = await stack.sim.api('query/statistics_job_info');
    const paths = ['/job.html', '/reports.html', '/about.html', '/', '/machine.html', '/config.html'];
    const first = await stack.open(paths[0]);
    try {
      const tabs = [first];
      for (let i = 1; i < 12; i++) tabs.push(await openTab(first, paths[i % paths.length]));
      const port = stack.sim.port;
      for (const [i, tab] of tabs.entries()) {
        await until(async () => (await linkWord(tab.page)) === connectedWords(port), { message: `tab ${i + 1} has no channel` });
      }
      const asked = tabs.map((t) => t.requests.length);

      const started = Date.now();
      const last = await openTab(first, '/job.html');
      await until(async () => (await textsOf(last.page, '.fact')).at(-1) === `${en.job.job} ${job.name}`, {
        timeoutMs: WITHIN_MS,
        message: 'the thirteenth page did not get its data',
      });
      const took = Date.now() - started;
      t.diagnostic(`the thirteenth page had its data after ${took} ms`);
      assert.ok(took < WITHIN_MS, `the thirteenth page took ${took} ms`);
      // the twelve asked nothing meanwhile: they listen
      assert.deepEqual(tabs.map((t, i) => t.requests.slice(asked[i])), tabs.map(() => []));
      assert.deepEqual(tabs.flatMap(statusAsks), [], 'a tab asked /status');
      assert.deepEqual([...tabs, last].flatMap((t) => t.pageErrors), []);
    } finally {
      await first.close();
    }
  });

  test('the machine stopped: every page that calls it shows the notice within 2 s, and its data again within 2 s of its return', async (t) => {
    const port = stack.sim.port;
    const address = `127.0.0.1:${port}`;
    // in the menu's order
    const PAGES = MENU_PAGES.filter(([name]) => CALLERS.includes(name));
    assert.ok(PAGES.length > 0, 'no page found that calls the machine');
    assert.deepEqual([...CALLERS].sort(), PAGES.map(([name]) => name).sort(), 'a page that calls the machine is not in the menu');
    const views = [];
    try {
      for (const [name, path] of PAGES) views.push(Object.assign(await stack.open(path), { name }));
      for (const v of views) {
        await v.page.waitForNetworkIdle({ idleTime: 300 });
        await until(async () => (await linkWord(v.page)) === connectedWords(port), { message: `${v.name} has no channel` });
        await v.page.evaluate(() => {
          window.stillThisPage = true;
        });
      }
      const before = views.map(apiCalls).map((calls) => calls.length);
      assert.deepEqual(views.filter((v, i) => before[i] === 0).map((v) => v.name), [], 'pages that called nothing as they loaded');

      await stack.sim.stop();
      const stopped = Date.now();
      const away = await timesUntil(views, async (v) => (await textOf(v.page, '.machine-notice')) !== null, stopped, { what: 'no notice' });
      t.diagnostic(`the notice, ms after the stop: ${JSON.stringify(away)}`);
      for (const [name, ms] of away) assert.ok(ms < WITHIN_MS, `${name}: the notice came ${ms} ms after the machine stopped`);
      for (const [i, v] of views.entries()) {
        const notice = await textOf(v.page, '.machine-notice');
        // the link's word: its connection broke, or the machine refuses a new one
        assert.ok([awayNotice(address, 'refused'), awayNotice(address, 'connection_broken')].includes(notice), `${v.name}: ${notice}`);
        assert.deepEqual(apiCalls(v).slice(before[i]), [], `${v.name} needed a call of its own to learn it`);
        // the notice, a box above the page, stays clear of the menu's corner
        const apart = await v.page.evaluate(() => {
          const b = document.querySelector('#site-menu button').getBoundingClientRect();
          const n = document.querySelector('.machine-notice').getBoundingClientRect();
          return n.right <= b.left || n.top >= b.bottom;
        });
        assert.ok(apart, `${v.name}: the menu's button covers the notice`);
      }

      // a machine with other data at the same address
      stack.sim = await startSim({ port, args: ['--seed', '2'] });
      const back = Date.now();
      const marks = views.map((v) => v.requests.length);
      const { value: mode } = await stack.sim.api('option/machine_io');
      const { payload: job } = await stack.sim.api('query/statistics_job_info');
      const { payload: facts } = await stack.sim.api('query/machine_info');
      const badge = (facts.mileage.xy / 1e6).toFixed(2);
      const about = Object.keys((await stack.sim.api('query/help_about')).payload).length;
      const loaded = {
        index: async (page) => (await textOf(page, '#root')).endsWith(` ${mode}`),
        about: async (page) => (await textsOf(page, 'ul > li')).length === about,
        job: async (page) => (await textsOf(page, '.fact')).at(-1) === `${en.job.job} ${job.name}`,
        reports: async (page) => (await textOf(page, '.badge')) === badge,
        machine: async (page) => !(await page.$eval('#update', (el) => el.disabled)),
        config: async (page) => (await textOf(page, '#root')).includes(en.config.inputOrientation),
      };
      const again = await timesUntil(
        views,
        async (v) =>
          (await textOf(v.page, '.machine-notice')) === null &&
          v.requests.slice(marks[views.indexOf(v)]).some((r) => r.includes('/api/')) &&
          (await loaded[v.name](v.page)),
        back,
        { what: 'not loaded again' },
      );
      t.diagnostic(`the data again, ms after the return: ${JSON.stringify(again)}`);
      for (const [name, ms] of again) assert.ok(ms < WITHIN_MS, `${name}: its data came ${ms} ms after the machine was back`);
      assert.ok((await textsOf(views[2].page, '.fact')).includes(`Pass: ${job.pass}`), 'the job page shows the new machine\'s counts');
      for (const v of views) {
        assert.equal(await v.page.evaluate(() => window.stillThisPage), true, `${v.name} was reloaded`);
        assert.deepEqual(statusAsks(v), [], `${v.name} asked /status`);
        assert.deepEqual(v.dialogs, [], v.name);
        assert.deepEqual(v.pageErrors, [], v.name);
      }
    } finally {
      for (const v of views) await v.close();
    }
  });

  test('the end of a contact phase: the open pages show the new counts within 2 s, and a field being edited keeps its text', async (t) => {
    const { payload: before } = await stack.sim.api('query/statistics_job_info');
    const views = [];
    try {
      for (const [name, path] of [
        ['job', '/job.html'],
        ['reports', '/reports.html'],
        ['about', '/about.html'],
      ]) {
        views.push(Object.assign(await stack.open(path), { name }));
      }
      const [job, reports, about] = views;
      for (const v of views) {
        await v.page.waitForNetworkIdle({ idleTime: 300 });
        await until(async () => (await linkWord(v.page)) === connectedWords(stack.sim.port), { message: `${v.name} has no channel` });
        await v.page.evaluate(() => {
          window.stillThisPage = true;
        });
      }
      // the operator works on the job page, the others wait in the background
      await job.page.bringToFront();
      const nameBox = 'input[size="40"]';
      await job.page.locator(nameBox).fill('night shift');
      assert.equal(await job.page.evaluate((sel) => document.activeElement === document.querySelector(sel), nameBox), true);

      // the machine's own work: more parts, another name, another model
      const counts = { pass: before.pass + 10000, fail: before.fail + 7, name: 'lot 7' };
      await stack.sim.control('job', counts);
      await stack.sim.control('model', { model: 'vantrel/tk51' });
      const { payload: facts } = await stack.sim.api('query/machine_info');
      const badge = (facts.mileage.xy / 1e6).toFixed(2);
      const jobLoads = [];
      job.page.on('request', (r) => r.url().includes('statistics_job_info') && jobLoads.push(Date.now()));

      await stack.sim.control('event', { action: 'contact_end' });
      const ended = Date.now();
      const shown = {
        job: async (page) => {
          const lines = await textsOf(page, '.fact');
          return lines.includes(`Pass: ${counts.pass}`) && lines.includes(`Fail: ${counts.fail}`);
        },
        reports: async (page) =>
          (await textOf(page, '.badge')) === badge &&
          (await textsOf(page, 'ul > li > div.vt')).some((entry) => entry.includes(`Pass:${counts.pass}`)),
        about: async (page) => (await textsOf(page, 'ul > li')).includes(' Model:vantrel/tk51 '),
      };
      const took = await timesUntil(views, (v) => shown[v.name](v.page), ended, { what: 'the new counts did not come' });
      t.diagnostic(`the new data, ms after the event: ${JSON.stringify(took)}`);
      for (const [name, ms] of took) assert.ok(ms < WITHIN_MS, `${name}: the new data came ${ms} ms after the event`);

      // the field being typed in: its text, its focus, and a word that the machine has another name
      assert.equal(await job.page.$eval(nameBox, (el) => el.value), 'night shift');
      assert.equal(await job.page.evaluate((sel) => document.activeElement === document.querySelector(sel), nameBox), true);
      assert.equal(await textOf(job.page, '.newer-values'), `${en.fresh.newer} ${en.fresh.take}`);
      await job.page.locator('.newer-values button').click();
      await until(async () => (await job.page.$eval(nameBox, (el) => el.value)) === 'lot 7', { message: 'the newer name was not taken' });
      assert.equal(await textOf(job.page, '.newer-values'), null);

      // a burst of them: one load at once and at most one more, a second later
      const burst = jobLoads.length;
      const sentAt = Date.now();
      await Promise.all(Array.from({ length: 5 }, () => stack.sim.control('event', { action: 'contact_end' })));
      await until(() => jobLoads.length > burst, { message: 'the burst made no load' });
      await job.page.waitForNetworkIdle({ idleTime: 1500 });
      const loads = jobLoads.slice(burst);
      assert.ok(loads.length <= 2, `${loads.length} loads for one burst of five`);
      assert.ok(loads[0] - sentAt < WITHIN_MS, `the first load came ${loads[0] - sentAt} ms after the burst`);
      if (loads.length === 2) assert.ok(loads[1] - loads[0] >= 900, `two loads ${loads[1] - loads[0]} ms apart`);

      for (const v of views) {
        assert.equal(await v.page.evaluate(() => window.stillThisPage), true, `${v.name} was reloaded`);
        assert.deepEqual(v.dialogs, [], v.name);
        assert.deepEqual(v.pageErrors, [], v.name);
      }
    } finally {
      for (const v of views) await v.close();
    }
  });
});
