// The settings page's "Saved" line after a save, and only then: cookies are not kept
// apart by port, so another service on this PC may set one of the same name, with a
// path that the page's clearing does not reach.
import assert from 'node:assert/strict';
import http from 'node:http';
import { describe, test } from 'node:test';
import { ORIGIN, countOf, textOf, useStack } from './harness.mjs';

describe('settings page: the saved line', { timeout: 90000 }, () => {
  const stack = useStack();

  test('a cookie planted by another service on this PC says nothing; a save says it once', async () => {
    const planter = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Set-Cookie': 'pelorin_saved=1; Path=/; Max-Age=3600' });
      res.end('<!DOCTYPE html><title>another service</title><p>hello</p>');
    });
    await new Promise((done) => planter.listen(0, '127.0.0.1', done));
    const view = await stack.open(`http://127.0.0.1:${planter.address().port}/`);
    const { page } = view;
    try {
      // The browser holds the planted cookie and sends it to the add-on.
      const cookies = await page.evaluate(() => document.cookie);
      assert.match(cookies, /pelorin_saved=1/);
      for (let visit = 1; visit <= 3; ++visit) {
        await page.goto(`${ORIGIN}/settings`);
        assert.equal(await countOf(page, '#saved'), 0, `visit ${visit} says nothing of a save`);
      }

      const machine = `127.0.0.1:${stack.sim.port}`;
      await page.locator('input[name="bot_port"]').fill(String(stack.sim.port));
      await Promise.all([page.waitForNavigation(), page.locator('input[type="submit"]').click()]);
      assert.equal(await textOf(page, '#saved'), `Saved: the machine's address is now ${machine}.`);

      await page.reload();
      assert.equal(await countOf(page, '#saved'), 0, 'said once');
      assert.deepEqual(view.pageErrors, []);
    } finally {
      await view.close();
      await new Promise((done) => planter.close(done));
    }
  });
});
