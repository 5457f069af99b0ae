// No page of another origin may frame the dashboard: laid invisible over a bait, a
// framed configuration page would take the operator's click as the operator's own (it
// is same-origin with the add-on, so its calls pass the doors). Another site's page and
// a page on another port of this PC both frame the dashboard's pages and get nothing
// drawn, no script run and no call made; the dashboard's own origin still frames them.
import assert from 'node:assert/strict';
import http from 'node:http';
import { describe, test } from 'node:test';
import { ORIGIN, until, useStack } from './harness.mjs';

// The framed pages, each with what its drawn document holds: the configuration page
// (one click there changes the machine's options), the settings form (it saves the
// machine's address) and the home page.
const PAGES = [
  { path: '/config.html', drawn: '#root > *', script: '/config.js' },
  { path: '/settings', drawn: 'form[action="/settings"] input[name="bot_host"]', script: '/settings.js' },
  { path: '/index.html', drawn: '#root > *', script: '/index.js' },
];

// The framing page: every page of PAGES in a frame of its own, each frame's load counted.
const framingPage = () =>
  '<!DOCTYPE html><html><head><meta charset="utf-8"><title>bait</title></head><body><p>Win a prize: click here</p>' +
  PAGES.map(
    ({ path }) =>
      `<iframe src="${ORIGIN}${path}" width="900" height="500" onload="window.framesLoaded = (window.framesLoaded || 0) + 1"></iframe>`,
  ).join('') +
  '</body></html>';

// What each frame of the page drew: for every page of PAGES, whether any frame holds its
// drawn document (the frames are read from the inside, so in any origin).
async function drawnIn(page) {
  const frames = page.mainFrame().childFrames();
  assert.equal(frames.length, PAGES.length, 'a frame for every page');
  const drawn = [];
  for (const { drawn: selector } of PAGES) {
    let found = false;
    for (const frame of frames) {
      found ||= await frame.evaluate((s) => document.querySelector(s) !== null, selector).catch(() => false);
    }
    drawn.push(found);
  }
  return drawn;
}

// Every frame's load is in and the network has been quiet a while: what a framed page's
// scripts ask for has been asked by then.
async function settled(page) {
  await until(() => page.evaluate((n) => window.framesLoaded === n, PAGES.length), {
    timeoutMs: 10000,
    message: 'every frame loaded',
  });
  await page.waitForNetworkIdle({ idleTime: 500, timeout: 10000 });
}

describe('framing by other origins', { timeout: 90000 }, () => {
  const stack = useStack();

  // Another origin on this PC: another port of 127.0.0.1 (the same site, by the
  // browser's rules) or localhost (another site). Nothing leaves loopback.
  const serveElsewhere = async () => {
    const server = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(framingPage());
    });
    await new Promise((done) => server.listen(0, '127.0.0.1', done));
    return { port: server.address().port, close: () => new Promise((done) => server.close(done)) };
  };

  for (const [what, host] of [
    ['another site (localhost)', 'localhost'],
    ['another port of this PC', '127.0.0.1'],
  ]) {
    test(`a page of ${what} frames the dashboard and gets nothing drawn`, async () => {
      const elsewhere = await serveElsewhere();
      const view = await stack.open(`http://${host}:${elsewhere.port}/`);
      try {
        await settled(view.page);
        assert.deepEqual(await drawnIn(view.page), PAGES.map(() => false), 'no framed page drawn');
        const asked = view.requests.map((r) => new URL(r.split(' ')[1])).filter((u) => u.origin === ORIGIN);
        assert.deepEqual(
          asked.map((u) => u.pathname).sort(),
          PAGES.map((p) => p.path).sort(),
          'the framed documents only: no script of theirs ran, no call reached the machine',
        );
      } finally {
        await view.close();
        await elsewhere.close();
      }
    });
  }

  test("the dashboard's own origin still frames its pages", async () => {
    const view = await stack.open('/about.html');
    try {
      await view.page.evaluate((paths) => {
        for (const path of paths) {
          const frame = document.createElement('iframe');
          frame.src = path;
          frame.width = '900';
          frame.height = '500';
          frame.onload = () => {
            window.framesLoaded = (window.framesLoaded || 0) + 1;
          };
          document.body.append(frame);
        }
      }, PAGES.map((p) => p.path));
      await settled(view.page);
      assert.deepEqual(await drawnIn(view.page), PAGES.map(() => true), 'every framed page drawn');
      const scripts = view.requests.map((r) => new URL(r.split(' ')[1]).pathname);
      for (const { script } of PAGES) assert.ok(scripts.includes(script), `${script} ran: ${JSON.stringify(scripts)}`);
    } finally {
      await view.close();
    }
  });
});
