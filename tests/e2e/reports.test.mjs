// The reports page: the date range a fresh tab starts with and keeps across a reload, a
// changed start carried into another view, and the period totals, all against what the
// machine itself answers for the same questions.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { afterPaint, countOf, holdRequests, settledText, textOf, textsOf, until, useStack } from './harness.mjs';

const JOB_LABEL = { en: 'Job:', zh: 'Job：' };
const WEEK_MS = 7 * 24 * 3600 * 1000;
const pad = (n, w = 2) => String(n).padStart(w, '0');

// The browser runs on this machine, in its zone: local wall-clock forms.
const localParam = (d) =>
  `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}`;

describe('reports page', { timeout: 180000 }, () => {
  const stack = useStack({ resetEach: true });

  const stored = (page) =>
    page.evaluate(() => ({ start: sessionStorage.getItem('start-date'), stop: sessionStorage.getItem('stop-date') }));

  const listRequests = async (kind) =>
    (await stack.sim.state()).requests.filter((r) => r.url.startsWith(`/api/v3/json/query/statistics_${kind}?`));

  // start and stop of the last list request of that kind the machine received.
  async function lastRange(kind) {
    const hit = (await listRequests(kind)).at(-1);
    if (!hit) return null;
    const params = [...new URL(hit.url, 'http://x').searchParams];
    return { keys: params.map(([k]) => k), start: params[1][1], stop: params[2][1] };
  }

  // What the machine lists for a range, asked past the program.
  const machineList = async (kind, { start, stop }) =>
    (await stack.sim.api(`query/statistics_${kind}?start=${encodeURIComponent(start)}&stop=${encodeURIComponent(stop)}`)).payload;

  // The first value span of every entry: job name or session number.
  const firstValues = (page) => page.$$eval('ul > li > div.vt', (els) => els.map((e) => e.querySelector('span').textContent));

  async function listed(page, count) {
    await until(async () => (await firstValues(page)).length === count, { message: `${count} entries` }).catch(() => {});
    return firstValues(page);
  }

  for (const lang of ['en', 'zh']) {
    test(`a fresh tab lists the jobs of the last 7 days and keeps that range over a reload (${lang})`, async () => {
      const opened = Date.now();
      const view = await stack.open('/reports.html', { lang });
      try {
        const { page } = view;
        await until(async () => (await stored(page)).stop, { message: 'no stored range' });
        const first = await stored(page);
        const [start, stop] = [new Date(first.start), new Date(first.stop)];
        assert.ok(stop.getTime() >= Math.floor(opened / 1000) * 1000 - 1000 && stop.getTime() <= Date.now(), first.stop);
        assert.equal(stop.getTime() - start.getTime(), WEEK_MS);

        const range = await until(() => lastRange('jobs'), { message: 'no jobs request' });
        assert.deepEqual(range, { keys: ['callback', 'start', 'stop', '_'], start: localParam(start), stop: localParam(stop) });
        const jobs = await machineList('jobs', range);
        assert.ok(jobs.length > 0, 'the machine has jobs in the last week');
        assert.deepEqual(await listed(page, jobs.length), jobs.map((j) => j.name));
        const firstEntry = await textOf(page, 'ul > li > div.vt');
        assert.ok(firstEntry.startsWith(`${JOB_LABEL[lang]}${jobs[0].name}Quantity:`), firstEntry);
        assert.match(await settledText(page, '.badge', (t) => t !== '0.00'), /^\d+\.\d\d$/);
        assert.equal(await page.$eval('.dtp-field', (el) => el.value), `${pad(start.getMonth() + 1)}/${pad(start.getDate())}/${start.getFullYear()}`);

        await new Promise((r) => setTimeout(r, 1100)); // a moved "now" would show in the seconds
        const asked = (await listRequests('jobs')).length;
        await page.reload();
        await until(async () => (await listRequests('jobs')).length > asked, { message: 'no jobs request after the reload' });
        assert.deepEqual(await stored(page), first);
        assert.deepEqual(await lastRange('jobs'), range);
        assert.deepEqual(await listed(page, jobs.length), jobs.map((j) => j.name));
        assert.deepEqual(view.pageErrors, []);
      } finally {
        await view.close();
      }
    });
  }

  test('a start picked in the jobs view is the start of the sessions view', async () => {
    const view = await stack.open('/reports.html');
    try {
      const { page } = view;
      await until(async () => (await stored(page)).start);
      const was = new Date((await stored(page)).start);

      // the first of the month before, at 6:30 AM
      await page.locator('.dtp-field').click();
      await page.locator('.dtp-pop button[aria-label="Previous Month"]').click();
      const target = new Date(was.getFullYear(), was.getMonth() - 1, 1, 6, 30, 0);
      await page.locator('.dtp-pop button[aria-label="' + target.toLocaleDateString('en-US', { month: 'long', day: 'numeric', year: 'numeric' }) + '"]').click();
      await until(async () => (await lastRange('jobs')).start === localParam(new Date(target.getFullYear(), target.getMonth(), 1, was.getHours(), was.getMinutes(), was.getSeconds())), {
        message: 'choosing a day did not reload the list with that day',
      });
      await page.locator('.dtp-pop button::-p-exact(6:30 AM)').click();
      await until(async () => (await lastRange('jobs')).start === localParam(target), { message: 'choosing a time did not reload' });
      assert.equal(new Date((await stored(page)).start).getTime(), target.getTime());
      assert.equal(await countOf(page, '.dtp-pop'), 0, 'a chosen time closes the calendar');

      await page.locator('button::-p-exact(Sessions)').click();
      await until(async () => (await lastRange('sessions'))?.start === localParam(target), { message: 'sessions not asked with the new start' });
      const range = await lastRange('sessions');
      const sessions = await machineList('sessions', range);
      assert.ok(sessions.length > 0);
      assert.deepEqual(await listed(page, sessions.length), sessions.map((s) => String(s.rowid)));
      const pass = sessions.reduce((n, s) => n + s.pass, 0);
      const fail = sessions.reduce((n, s) => n + s.fail, 0);
      const total = await settledText(page, '.total', (t) => t.startsWith(`total, pass: ${pass} fail: ${fail} uph: `));
      assert.match(total, new RegExp(`^total, pass: ${pass} fail: ${fail} uph: [\\d.]+ between ${localParam(target).slice(0, 19)}[+-]\\d\\d:\\d\\d and `));
      assert.deepEqual(view.pageErrors, []);
    } finally {
      await view.close();
    }
  });

  test('every day of the calendar shows its whole number', async () => {
    const view = await stack.open('/reports.html');
    try {
      const { page } = view;
      await until(async () => (await stored(page)).start);
      await page.locator('.dtp-field').click();
      await page.waitForSelector('.dtp-day', { visible: true });
      // A day's text wider than the button's inner box is drawn cut ("10" as "1(").
      const clipped = await page.evaluate(() =>
        [...document.querySelectorAll('.dtp-day')]
          .filter((b) => {
            const style = getComputedStyle(b);
            const inner = b.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
            const text = document.createRange();
            text.selectNodeContents(b);
            return text.getBoundingClientRect().width > inner + 0.5;
          })
          .map((b) => b.textContent),
      );
      const days = await page.$$eval('.dtp-day', (els) => els.map((e) => e.textContent));
      assert.ok(days.includes('28'), 'the calendar shows two-digit days');
      assert.deepEqual(clipped, []);
    } finally {
      await view.close();
    }
  });

  test('the totals view shows "Loading", then the four periods of the machine', async () => {
    const view = await stack.open('/reports.html');
    try {
      const { page } = view;
      // hold the answer so "Loading" can be seen
      const { release } = holdRequests(page, /\/api\/v3\/json\/query\/statistics_info\?/);
      await page.locator('button::-p-exact(Reports)').click();
      await afterPaint(page);
      assert.equal(await page.evaluate(() => document.querySelector('#root > div > hr').nextElementSibling.textContent), 'Loading');
      release();
      await until(async () => (await textsOf(page, 'h4')).length === 4, { message: 'no period headings' });
      assert.deepEqual(await textsOf(page, 'h4'), ['This Year:', 'This Month:', 'This Week:', 'Today:']);

      const { payload } = await stack.sim.api('query/statistics_info');
      const lines = await page.$$eval('div.vt', (els) => els.map((e) => [...e.childNodes].map((n) => n.textContent)));
      const months = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];
      ['year', 'month', 'week', 'day'].forEach((key, i) => {
        const p = payload[key];
        const [y, m, d] = p.cut.slice(0, 10).split('-').map(Number);
        const line = lines[i];
        assert.deepEqual(
          [line[0], line[1], line[2], line[3], line[4], line[5], line[6], line[8]],
          ['Start:', `${months[m - 1]} ${d}, ${y}`, 'Pass:', String(p.pass), 'Fail:', String(p.fail), 'Used:', 'Uph:'],
        );
        // hours counted in full: a year's total runs far past 24
        assert.equal(line[7], `${pad(Math.floor(p.used / 3600))}:${pad(Math.floor(p.used / 60) % 60)}:${pad(p.used % 60)}`);
        const rate = p.pass < 20 || p.used < 100 ? '0' : ((3600 * p.pass) / p.used).toFixed(1);
        assert.equal(line[9], rate);
      });
      assert.deepEqual(view.pageErrors, []);
    } finally {
      await view.close();
    }
  });
});
