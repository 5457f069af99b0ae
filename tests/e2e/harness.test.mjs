// What the harness promises every test file, in this engine: each view in its own
// language (the Accept-Language header it sends and the locale its scripts see) and in
// the window the tests were written for, nothing off this machine reached, and a
// browser that goes away saying why.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { LANGUAGES, launchBrowser, openPage, openTab, until, useStack, WINDOW } from './harness.mjs';

describe('harness', { timeout: 90000 }, () => {
  const stack = useStack();

  for (const lang of ['en', 'zh']) {
    test(`a view speaks its language, in the test window, and reaches nothing off this machine (${lang})`, async () => {
      const view = await stack.open('/project.html', { lang });
      try {
        const { page } = view;
        const seen = await page.evaluate(() => [navigator.language, innerWidth, innerHeight]);
        assert.deepEqual(seen, [LANGUAGES[lang].locale, WINDOW.width, WINDOW.height]);

        // A request straight to the machine, which notes the headers it gets.
        const url = `${stack.sim.base}/api/v3/json/option/machine_io`;
        await page.evaluate((u) => fetch(u, { mode: 'no-cors' }).then(() => {}, () => {}), url);
        const asked = await until(async () => (await stack.sim.state()).requests.filter((r) => r.url === '/api/v3/json/option/machine_io').at(-1), {
          message: 'the machine got no request',
        });
        assert.equal(asked.headers['accept-language'], LANGUAGES[lang].acceptLanguage);

        const away = 'http://192.0.2.1/nothing';
        const outcome = await page.evaluate((u) => fetch(u, { mode: 'no-cors' }).then(() => 'answered', () => 'failed'), away);
        assert.equal(outcome, 'failed');
        assert.deepEqual(view.blocked, [away]);
      } finally {
        await view.close();
      }
    });
  }

  test('a tab opened beside a view: the same browser context, the view\'s language, a request log of its own', async () => {
    const view = await stack.open('/project.html', { lang: 'zh' });
    try {
      const tab = await openTab(view, '/session.html');
      assert.equal(tab.context, view.context);
      assert.equal(tab.page.browserContext(), view.context);
      assert.deepEqual(await tab.page.evaluate(() => navigator.language), LANGUAGES.zh.locale);
      // the two share the context's storage, as tabs do
      await view.page.evaluate(() => localStorage.setItem('seen-by', 'the first tab'));
      assert.equal(await tab.page.evaluate(() => localStorage.getItem('seen-by')), 'the first tab');
      assert.ok(tab.requests.some((r) => r.endsWith('/session.html')));
      assert.ok(!view.requests.some((r) => r.endsWith('/session.html')), 'the view logged the tab\'s requests');
      await tab.close();
      assert.equal(tab.page.isClosed(), true);
      assert.equal(view.page.isClosed(), false);
    } finally {
      await view.close();
    }
  });

  test('a browser that goes away says how it ended, and every later page of it fails with that', async () => {
    const browser = await launchBrowser();
    try {
      browser.process().kill('SIGKILL');
      const why = await until(
        async () => {
          try {
            await (await openPage(browser, '/project.html')).close();
            return null;
          } catch (error) {
            return /signal SIGKILL\); its last output:/.test(error.message) && error.message;
          }
        },
        { message: 'no page failed with the reason' },
      );
      assert.match(why, /^(Chromium|Firefox) went away in the middle of the run \(exit code null, signal SIGKILL\)/);
    } finally {
      await browser.close();
    }
  });
});
