// The settings page as an operator uses it: under the form, the link's state follows
// a wrong and then a right address while the page stays open (no reload), and a
// refused form says why and keeps what was typed.
import assert from 'node:assert/strict';
import net from 'node:net';
import { describe, test } from 'node:test';
import { countOf, settledText, textOf, useStack } from './harness.mjs';

// A loopback port nothing listens on: bound, then given back.
const unusedPort = () =>
  new Promise((done, failed) => {
    const server = net.createServer().on('error', failed);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });

describe('settings page', { timeout: 90000 }, () => {
  const stack = useStack();

  // Types an address into the form and submits it, as an operator does.
  const submit = async (page, host, port) => {
    await page.locator('input[name="bot_host"]').fill(host);
    await page.locator('input[name="bot_port"]').fill(String(port));
    await Promise.all([page.waitForNavigation(), page.locator('input[type="submit"]').click()]);
  };

  test('the state under the form follows a wrong and then a right address', async () => {
    const view = await stack.open('/settings');
    const { page } = view;
    try {
      const machine = `127.0.0.1:${stack.sim.port}`;
      const connected = await settledText(page, '#link-status', (t) => t.startsWith(`machine: connected to ${machine} since `));
      assert.match(connected, /^machine: connected to /);
      assert.match(await textOf(page, 'body'), /version: \d+\.\d+\.\d+/);

      const wrong = await unusedPort();
      await submit(page, '127.0.0.1', wrong);
      assert.equal(new URL(page.url()).pathname, '/settings');
      // From here on the same document: a reload would lose this mark.
      await page.evaluate(() => {
        window.stillTheSamePage = true;
      });
      const refused = await settledText(page, '#link-status', (t) => t.includes('Connection refused'), { timeoutMs: 8000 });
      // the kind's words first, the system's own text after them as detail
      assert.match(refused, new RegExp(`^machine: not connected to 127\\.0\\.0\\.1:${wrong}: it refuses the connection \\(connect: Connection refused; since `));
      assert.equal(await page.evaluate(() => window.stillTheSamePage), true, 'the page was not reloaded');

      // The right address, typed on this page: after the save's redirect, the state
      // turns to "connected" by itself.
      await submit(page, '127.0.0.1', stack.sim.port);
      await page.evaluate(() => {
        window.stillTheSamePage = true;
      });
      const back = await settledText(page, '#link-status', (t) => t.startsWith(`machine: connected to ${machine}`), {
        timeoutMs: 8000,
      });
      assert.match(back, /^machine: connected to /);
      assert.equal(await page.evaluate(() => window.stillTheSamePage), true, 'the page was not reloaded');

      // The machine goes away while the page is open: said without a reload.
      await page.evaluate(() => {
        window.stillTheSamePage = 'open';
      });
      await stack.sim.stop();
      stack.sim = null;
      const gone = await settledText(page, '#link-status', (t) => t.includes('not connected'), { timeoutMs: 10000 });
      assert.match(gone, new RegExp(`^machine: not connected to ${machine.replace(/\./g, '\\.')}: `));
      assert.equal(await page.evaluate(() => window.stillTheSamePage), 'open');
      assert.deepEqual(view.pageErrors, []);
    } finally {
      await view.close();
    }
  });

  test('a refused form says why and shows what was typed', async () => {
    const view = await stack.open('/settings');
    const { page } = view;
    try {
      await page.locator('input[name="bot_host"]').fill('x"<i>');
      await page.locator('input[name="bot_port"]').fill('65536');
      const [answer] = await Promise.all([page.waitForNavigation(), page.locator('input[type="submit"]').click()]);
      assert.equal(answer.status(), 422);
      assert.equal(await textOf(page, '[role="alert"]'), 'Not saved. bot_port: 65536 is not a port number (1\u201365535)');
      assert.equal(await page.$eval('input[name="bot_host"]', (el) => el.value), 'x"<i>');
      assert.equal(await page.$eval('input[name="bot_port"]', (el) => el.value), '65536');
      assert.equal(await countOf(page, 'i'), 0, 'typed markup stays text');
    } finally {
      await view.close();
    }
  });
});
