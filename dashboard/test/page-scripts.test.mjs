// Runs the built page scripts in their shells in a DOM, with an XMLHttpRequest and a
// WebSocket the tests answer, and checks what they show and send.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build } from '../build.mjs';
import * as en from '../texts/en.js';
import * as zh from '../texts/zh.js';
import { isoWithOffset, localDateTime } from '../shared/dates.js';
import {
  CONTACT_END,
  failureOf,
  dispatch,
  fakeSocketClass,
  fakeXhrClass,
  LINK_BACK,
  LINK_DOWN,
  LIVE_BACK,
  LIVE_DOWN,
  LIVE_UP,
  listeners,
  loadPage,
  statusAnswering,
} from '../test-support/browser.mjs';

let out;
before(async () => {
  out = mkdtempSync(join(tmpdir(), 'dashboard-pages-'));
  await build({ out });
});
after(() => rmSync(out, { recursive: true, force: true }));

const unref = (timer) => {
  timer.unref();
  return timer;
};

// Loads a page the way a browser would: its shell, then its script.
// `globals` adds to or replaces what the script finds in its window; `link` is what the
// local server's /status answers (statusAnswering).
function openPage(folder, page, globals = {}, link = {}) {
  const sent = [];
  const alerts = [];
  const sockets = [];
  const { doc } = loadPage(readFileSync(join(out, folder, `${page}.html`), 'utf8'), readFileSync(join(out, folder, `${page}.js`), 'utf8'), {
    XMLHttpRequest: fakeXhrClass(statusAnswering(sent, link)),
    WebSocket: fakeSocketClass(sockets),
    location: { protocol: 'http:', host: '127.0.0.1:8082' },
    alert: (text) => alerts.push(text),
    // A page left polling by a failed test must not keep the test process alive.
    setTimeout: (fn, ms) => unref(setTimeout(fn, ms)),
    clearTimeout,
    queueMicrotask,
    console,
    ...globals,
  });
  return { doc, sent, alerts, link, sockets, root: doc.getElementById('root') };
}

// The page's push channel, open: the socket it made (one, whoever on the page listens).
async function channelOf(page) {
  await until(() => page.sockets.length > 0);
  assert.equal(page.sockets.length, 1, 'one channel per page');
  const [socket] = page.sockets;
  if (!socket.opened) {
    socket.opened = true;
    socket.accept();
  }
  return socket;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 60));
async function until(condition) {
  for (let i = 0; i < 50 && !condition(); i++) await settle();
  assert.ok(condition(), 'the page did not get there');
}

const VARIANTS = [
  ['en', en],
  ['zh_cn', zh],
  ['de', zh],
];

// What the page shows of the machine's state, above its own content (a section before
// the mount element): the notice, the waiting line, the unusable line.
const statusLines = (page) => {
  const section = [...page.doc.body.children].find((e) => e.localName === 'section');
  return section ? [...section.children].map((p) => ({ class: p.getAttribute('class'), role: p.getAttribute('role'), text: p.textContent, p })) : [];
};
const lineOf = (page, name) => statusLines(page).find((l) => l.class === name);

// Timers 30 times faster, so that the polls of /status and the waiting line come soon.
const FAST = { setTimeout: (fn, ms) => unref(setTimeout(fn, (ms || 0) / 30)) };


// The notice for the machine at 127.0.0.1:8081 refusing, in the variant's words.
function assertAwayNotice(page, texts) {
  const notice = lineOf(page, 'machine-notice');
  assert.ok(notice, `no notice: ${JSON.stringify(statusLines(page).map((l) => l.text))}`);
  assert.equal(notice.role, 'alert');
  assert.ok(notice.text.includes('127.0.0.1:8081'), notice.text);
  assert.ok(notice.text.includes(texts.kinds.refused), notice.text);
  assert.ok(notice.text.includes(texts.away.back), notice.text);
  const link = [...notice.p.children].find((e) => e.localName === 'a');
  assert.deepEqual([link.getAttribute('href'), link.textContent], ['/settings', texts.away.change]);
  assert.doesNotMatch(notice.text, /\/api\//);
}

describe('index page', () => {
  const PATH = '/api/v3/json/option/machine_io';

  for (const [folder, texts] of VARIANTS) {
    it(`${folder}: asks for the mode once and shows it after its label`, async () => {
      const page = openPage(folder, 'index');
      assert.equal(page.root.textContent, `${texts.index.label} `);
      await until(() => page.sent.length === 1);
      const [xhr] = page.sent;
      assert.equal(xhr.method, 'GET');
      assert.equal(xhr.url.split('?')[0], PATH);
      assert.deepEqual([...new URL(xhr.url, 'http://x').searchParams.keys()], ['callback', '_']);
      assert.equal(xhr.headers['X-Requested-With'], 'XMLHttpRequest');
      xhr.answer(200, `${xhr.callback()}({"value":"TapeIn-to-TubeOut"});`);
      await until(() => page.root.textContent.endsWith('TapeIn-to-TubeOut'));
      assert.equal(page.root.textContent, `${texts.index.label} TapeIn-to-TubeOut`);
      await settle();
      assert.equal(page.sent.length, 1);
      assert.deepEqual(page.alerts, []);
    });
  }

  const failures = [
    ['an error status', (x) => x.answer(500, `${x.callback()}({"value":"Tray-to-Tray"})`)],
    ['plain JSON', (x) => x.answer(200, '{"value":"Tray-to-Tray"}')],
    ['another callback', (x) => x.answer(200, 'other({"value":"Tray-to-Tray"})')],
    ['no answer at all', (x) => x.onerror()],
  ];
  for (const [what, fail] of failures) {
    it(`with the machine there, says on ${what} that the answer could not be used, without an alert or the path`, async () => {
      const page = openPage('en', 'index');
      await until(() => page.sent.length === 1);
      fail(page.sent[0]);
      await until(() => lineOf(page, 'machine-unusable'));
      const line = lineOf(page, 'machine-unusable');
      assert.equal(line.role, 'alert');
      assert.ok(line.text.startsWith("The machine's answer could not be used: "), line.text);
      assert.doesNotMatch(line.text, /\/api\//);
      assert.deepEqual(page.alerts, []);
      assert.equal(lineOf(page, 'machine-notice'), undefined);
      assert.equal(page.root.textContent, 'I/O:  ');
    });
  }

  for (const [folder, texts] of VARIANTS.slice(0, 2)) {
    it(`${folder}: with the machine away, one notice instead of an alert; it loads again and goes once the machine is back`, async () => {
      const page = openPage(folder, 'index', FAST, { record: LINK_DOWN });
      const live = await channelOf(page);
      live.receive(LIVE_DOWN);
      await until(() => page.sent.length === 1);
      page.sent[0].fail('refused');
      await until(() => lineOf(page, 'machine-notice'));
      assertAwayNotice(page, texts);
      assert.deepEqual(page.alerts, []);
      assert.equal(page.root.textContent, `${texts.index.label} `);
      // while the machine stays away: the machine asked nothing, well past the time a page
      // with the link up waits to try again, and /status never: the channel told the state
      for (let i = 0; i < 15; i++) await settle();
      assert.equal(page.sent.length, 1);
      assert.equal(page.link.asked, 0);

      page.link.record = LINK_BACK;
      live.receive(LIVE_BACK);
      await until(() => page.sent.length === 2);
      assert.equal(page.sent[1].url.split('?')[0], PATH);
      page.sent[1].answer(200, `${page.sent[1].callback()}({"value":"Tray-to-TapeOut"});`);
      await until(() => page.root.textContent.endsWith('Tray-to-TapeOut'));
      assert.deepEqual(statusLines(page), []);
      // and nothing more is asked
      await settle();
      await settle();
      assert.deepEqual([page.sent.length, page.link.asked], [2, 0]);
      assert.deepEqual(page.alerts, []);
    });

    it(`${folder}: a page that sits open shows the notice when the link goes, with no call failing, and loads again when it is back`, async () => {
      const page = openPage(folder, 'index', FAST);
      await until(() => page.sent.length === 1);
      page.sent[0].answer(200, `${page.sent[0].callback()}({"value":"Tray-to-Tray"});`);
      const live = await channelOf(page);
      live.receive(LIVE_UP);
      await until(() => page.root.textContent.endsWith('Tray-to-Tray'));
      live.receive(LIVE_DOWN);
      await until(() => lineOf(page, 'machine-notice'));
      assertAwayNotice(page, texts);
      assert.equal(page.root.textContent, `${texts.index.label} Tray-to-Tray`, 'what the page showed stays');
      assert.deepEqual([page.sent.length, page.link.asked], [1, 0], 'nothing asked: the push said it');
      // the link's latest kind, as it changes while the machine stays away
      live.receive({ ...LIVE_DOWN, last_failure: failureOf('no_route') });
      await until(() => lineOf(page, 'machine-notice').text.includes(texts.kinds.no_route));
      assert.equal(statusLines(page).length, 1);

      live.receive(LIVE_BACK);
      await until(() => page.sent.length === 2);
      assert.deepEqual(statusLines(page), [], 'the notice goes once the link is back');
      page.sent[1].answer(200, `${page.sent[1].callback()}({"value":"Tray-to-TubeOut"});`);
      await until(() => page.root.textContent.endsWith('Tray-to-TubeOut'));
      assert.deepEqual(page.alerts, []);
    });
  }

  it('the end of a contact phase loads again: a burst of them once at once and once more a second later', async () => {
    const page = openPage('en', 'index');
    await until(() => page.sent.length === 1);
    const answer = (xhr, value) => xhr.answer(200, `${xhr.callback()}({"value":"${value}"});`);
    answer(page.sent[0], 'Tray-to-Tray');
    const live = await channelOf(page);
    live.receive(LIVE_UP);
    // other messages of the machine change nothing
    live.receive({ type: 'event', action: 'contact_start', error: null }).receive({ type: 'event', action: null, error: 'x' });
    await settle();
    assert.equal(page.sent.length, 1);
    const at = Date.now();
    live.receive(CONTACT_END).receive(CONTACT_END).receive(CONTACT_END);
    await until(() => page.sent.length === 2);
    answer(page.sent[1], 'Tray-to-TapeOut');
    await until(() => page.root.textContent.endsWith('Tray-to-TapeOut'));
    await until(() => page.sent.length === 3);
    assert.ok(Date.now() - at >= 950, `the second load came ${Date.now() - at} ms after the first`);
    answer(page.sent[2], 'TapeIn-to-TubeOut');
    await until(() => page.root.textContent.endsWith('TapeIn-to-TubeOut'));
    for (let i = 0; i < 20; i++) await settle();
    assert.equal(page.sent.length, 3, 'three events, two loads');
  });

  it('a link that comes and goes: the page loads again at the first return, and then once the link has held', async () => {
    const page = openPage('en', 'index', FAST);
    const answer = (xhr, value) => xhr.answer(200, `${xhr.callback()}({"value":"${value}"});`);
    await until(() => page.sent.length === 1);
    answer(page.sent[0], 'Tray-to-Tray');
    const live = await channelOf(page);
    live.receive(LIVE_UP);
    // each connection dropped at once, six times in a row
    for (let i = 0; i < 6; i++) live.receive(LIVE_DOWN).receive({ ...LIVE_BACK, since: `2026-12-17T10:06:0${i}Z` });
    const burst = Date.now();
    assert.deepEqual(statusLines(page), [], 'the notice goes with the last return');
    await until(() => page.sent.length === 2);
    answer(page.sent[1], 'Tray-to-TapeOut');
    for (let i = 0; i < 3; i++) await settle();
    assert.equal(page.sent.length, 2, 'a load for each return');
    // 30 s of the page's clock, which runs 30 times faster here
    await until(() => page.sent.length === 3);
    assert.ok(Date.now() - burst >= 600, `loaded again ${Date.now() - burst} ms after the last return`);
    answer(page.sent[2], 'TapeIn-to-TubeOut');
    await until(() => page.root.textContent.endsWith('TapeIn-to-TubeOut'));
    assert.deepEqual(page.alerts, []);
  });

  it('the machine\'s other messages change nothing of what the link says: no load, and the notice waits for the link', async () => {
    const page = openPage('en', 'index', FAST);
    await until(() => page.sent.length === 1);
    page.sent[0].answer(200, `${page.sent[0].callback()}({"value":"Tray-to-Tray"});`);
    const live = await channelOf(page);
    live.receive(LIVE_UP).receive({ type: 'event', action: 'prog', error: null }).receive({ ...LIVE_UP, summary: ['other words'] });
    for (let i = 0; i < 5; i++) await settle();
    assert.equal(page.sent.length, 1, 'the same link told again, after an event, is no reason to load');
    live.receive(LIVE_DOWN).receive({ type: 'event', action: 'prog', error: null });
    await until(() => lineOf(page, 'machine-notice'));
    // well past the wait of a page whose link is up
    for (let i = 0; i < 15; i++) await settle();
    assert.equal(page.sent.length, 1, 'an event while the link is down let the page try again');
    assert.ok(lineOf(page, 'machine-notice'));
  });

  it('a call that timed out with the link up: the notice, and a new try after a while rather than at once', async () => {
    const page = openPage('en', 'index', FAST, { record: { ...LINK_BACK, last_call_failure: null } });
    const live = await channelOf(page);
    live.receive(LIVE_UP);
    await until(() => page.sent.length === 1);
    page.sent[0].fail('timed_out');
    await until(() => lineOf(page, 'machine-notice'));
    const shown = Date.now();
    await until(() => page.sent.length === 2);
    // 15 s on the page's clock, which runs 30 times faster here
    assert.ok(Date.now() - shown >= 400, `tried again after ${Date.now() - shown} ms`);
    assert.deepEqual(statusLines(page), [], 'the notice goes for the new try');
    page.sent[1].answer(200, `${page.sent[1].callback()}({"value":"Tray-to-Tray"});`);
    await until(() => page.root.textContent.endsWith('Tray-to-Tray'));
  });

  // Each kind as the built page words it: the notice for the kinds that mean the machine
  // is away, the unusable line for the others; the local server's line, here in another
  // language than the page's, is never shown.
  const fill = (template, slots) => template.replace(/\{(\w+)\}/g, (_, name) => slots[name]);
  const AWAY = ['refused', 'timed_out', 'no_such_host', 'no_route', 'own_address', 'unusable_address'];
  for (const [folder, texts] of VARIANTS.slice(0, 2)) {
    const notice = (kind) =>
      `${kind === 'timed_out' ? fill(texts.away.timeout, { machine: '127.0.0.1:8081' }) : fill(texts.away.unreachable, { machine: '127.0.0.1:8081', reason: texts.kinds[kind] })} ${texts.away.back} ${texts.away.change}`;
    const unusable = (kind) => fill(texts.away.unusable, { reason: texts.kinds[kind] });
    // [the call's failure, the link's state on the channel (null: none heard), the line's class, its text]
    const cases = [
      ...Object.keys(texts.kinds).map((kind) =>
        AWAY.includes(kind)
          ? [kind, (x) => x.fail(kind, 'Der Aufruf ist fehlgeschlagen.'), LIVE_UP, 'machine-notice', notice(kind)]
          : [kind, (x) => x.fail(kind, 'Der Aufruf ist fehlgeschlagen.'), LIVE_UP, 'machine-unusable', unusable(kind)],
      ),
      ['a kind unknown here', (x) => x.fail('melted'), LIVE_UP, 'machine-unusable', unusable('other')],
      ['a kind, before the channel said anything: the machine named once it does', (x) => x.fail('refused'), 'late', 'machine-notice', notice('refused')],
      [
        'no answer at all, the link down: its last kind',
        (x) => x.onerror(),
        { ...LIVE_DOWN, last_failure: { reason: 'résolution : hôte inconnu', kind: 'no_such_host', at: 'x' } },
        'machine-notice',
        notice('no_such_host'),
      ],
      ['no answer at all, the link up: the add-on did not answer', (x) => x.onerror(), LIVE_UP, 'machine-unusable', fill(texts.away.unusable, { reason: texts.away.addonSilent })],
    ];
    for (const [what, fail, state, line, text] of cases) {
      it(`${folder}: a call that failed with ${what}`, async () => {
        // /status down: the page must not need it
        const page = openPage(folder, 'index', {}, { record: null });
        if (state && state !== 'late') (await channelOf(page)).receive(state);
        await until(() => page.sent.length === 1);
        fail(page.sent[0]);
        if (state === 'late') {
          await settle();
          assert.equal(lineOf(page, line), undefined, 'decided before the channel named the machine');
          (await channelOf(page)).receive(LIVE_UP);
        }
        await until(() => lineOf(page, line));
        assert.deepEqual(
          statusLines(page).map((l) => [l.class, l.role, l.text]),
          [[line, 'alert', text]],
        );
        assert.deepEqual(page.alerts, []);
        assert.equal(page.link.asked, 0);
      });
    }
  }

  it('a call still out after a few seconds shows that the page waits, until it answers', async () => {
    const page = openPage('zh_cn', 'index', FAST);
    await until(() => page.sent.length === 1);
    await until(() => lineOf(page, 'machine-waiting'));
    assert.deepEqual(
      statusLines(page).map((l) => [l.role, l.text]),
      [['status', zh.away.waiting]],
    );
    page.sent[0].answer(200, `${page.sent[0].callback()}({"value":"Tray-to-Tray"});`);
    await until(() => statusLines(page).length === 0);
    assert.equal(page.root.textContent, `${zh.index.label} Tray-to-Tray`);
  });

  // The line's div, not the mount element too: both styled drew two boxes.
  it('styles the line as a centred 600x100 box', () => {
    const page = openPage('en', 'index');
    const css = [...page.doc.head.children].filter((e) => e.localName === 'style').map((e) => e.textContent).join('');
    const rule = css.match(/(?:^|\})\s*#root\s*>\s*div\s*\{([^}]*)\}/);
    assert.ok(rule, css);
    const decl = Object.fromEntries(rule[1].split(';').filter(Boolean).map((d) => d.split(':').map((s) => s.trim())));
    assert.deepEqual(
      [decl.width, decl.height, decl.position, decl.top, decl.right, decl.bottom, decl.left, decl.margin],
      ['600px', '100px', 'absolute', '0', '0', '0', '0', 'auto'],
    );
    assert.deepEqual([decl['font-size'], decl['border-radius'], decl['text-align']], ['24px', '30px', 'center']);
    assert.deepEqual([decl.display, decl['align-items']], ['flex', 'center']); // vertical centring
  });
});

describe('about page', () => {
  const PATH = '/api/v3/json/query/help_about';
  const items = (page) => [...page.root.children[0].children[1].children].map((li) => li.textContent);

  for (const [folder, texts] of VARIANTS) {
    it(`${folder}: shows " nothing " until the answer, then one line per fact in order`, async () => {
      const page = openPage(folder, 'about');
      const [heading, list] = page.root.children[0].children;
      assert.equal(heading.textContent, texts.about.title);
      assert.equal(list.localName, 'ul');
      assert.deepEqual(items(page), [' nothing ']);
      await until(() => page.sent.length === 1);
      const [xhr] = page.sent;
      assert.equal(xhr.url.split('?')[0], PATH);
      xhr.answer(200, `${xhr.callback()}({"payload":{"Serial":"VT-00417","Firmware":"3.7.2","Build date":"2026-03-02"}});`);
      await until(() => items(page).length === 3);
      assert.deepEqual(items(page), [' Serial:VT-00417 ', ' Firmware:3.7.2 ', ' Build date:2026-03-02 ']);
      assert.deepEqual(page.alerts, []);
    });
  }

  it('keeps " nothing " for an answer whose payload is null or missing', async () => {
    for (const body of ['{"payload":null}', '{}']) {
      const page = openPage('en', 'about');
      await until(() => page.sent.length === 1);
      page.sent[0].answer(200, `${page.sent[0].callback()}(${body})`);
      await settle();
      assert.deepEqual(items(page), [' nothing ']);
      assert.deepEqual(page.alerts, []);
    }
  });

  it('with the machine there, a failure is said in the page without its path and keeps " nothing "', async () => {
    const page = openPage('zh_cn', 'about');
    await until(() => page.sent.length === 1);
    page.sent[0].answer(404, '{"error":"no"}');
    await until(() => lineOf(page, 'machine-unusable'));
    assert.equal(lineOf(page, 'machine-unusable').text, zh.away.unusable.replace('{reason}', 'HTTP 404'));
    assert.deepEqual(page.alerts, []);
    assert.deepEqual(items(page), [' nothing ']);
  });

  it('with the machine away: the notice, " nothing " kept, the facts once it is back', async () => {
    const page = openPage('en', 'about', FAST, { record: LINK_DOWN });
    const live = (await channelOf(page)).receive(LIVE_DOWN);
    await until(() => page.sent.length === 1);
    page.sent[0].fail('refused');
    await until(() => lineOf(page, 'machine-notice'));
    assertAwayNotice(page, en);
    assert.deepEqual(items(page), [' nothing ']);
    // the notice came with the push, and the failure's own kind says the same
    await settle();
    assert.equal(page.link.asked, 0);
    page.link.record = LINK_BACK;
    live.receive(LIVE_BACK);
    await until(() => page.sent.length === 2);
    page.sent[1].answer(200, `${page.sent[1].callback()}({"payload":{"Serial":"VT-00417"}});`);
    await until(() => items(page).length === 1 && items(page)[0] === ' Serial:VT-00417 ');
    assert.deepEqual(statusLines(page), []);
    assert.deepEqual(page.alerts, []);
  });
});

// The calls a page's first drawing waits for leave while its script runs, not after the
// drawing; the page's own loads then take their answers up rather than asking again.
describe('first calls as the script starts', () => {
  const cases = [
    ['index', [['GET', 'option/machine_io']]],
    ['about', [['GET', 'query/help_about']]],
    ['job', [['GET', 'query/machine_info'], ['GET', 'query/statistics_job_info'], ['GET', 'query/statistics_project_info']]],
    ['reports', [['GET', 'query/machine_info'], ['GET', 'query/statistics_jobs']]],
    ['config', [['GET', 'other/configs'], ['GET', 'other/options']]],
    ['machine', [['POST', 'other/options_with']]],
  ];
  const calls = (page) =>
    page.sent.filter((x) => x.url.startsWith('/api/')).map((x) => [x.method, x.url.split('?')[0].slice('/api/v3/json/'.length)]);
  for (const [name, expected] of cases) {
    it(`${name}: its calls are out when the script has run, and out once`, async () => {
      const page = openPage('en', name, { AbortController, FormData });
      assert.deepEqual(calls(page), expected);
      // the push channel opens in the page's effects, with its loads
      await until(() => page.sockets.length > 0);
      assert.deepEqual(calls(page), expected);
    });
  }
});

describe('project and session pages', () => {
  for (const page of ['project', 'session']) {
    for (const [folder, texts] of VARIANTS) {
      it(`${page} (${folder}) shows its one sentence and asks for nothing`, async () => {
        const opened = openPage(folder, page);
        assert.equal(opened.root.textContent, texts[page].sentence);
        await settle();
        assert.equal(opened.sent.length, 0);
      });
    }
  }
});

describe('warning pages', () => {
  for (const page of ['warning', 'z_warning']) {
    for (const [folder, texts] of VARIANTS) {
      it(`${page} (${folder}) fills caption, message and both buttons`, async () => {
        const { doc, sent } = openPage(folder, page);
        const t = texts[page];
        const [heading] = doc.getElementById('caption').children;
        assert.equal(heading.localName, 'h1');
        assert.equal(heading.style.color, 'white');
        assert.equal(heading.textContent, t.caption);
        const [block] = doc.getElementById('msg').children;
        assert.equal(block.style.textAlign, 'center');
        assert.deepEqual(
          [...block.childNodes].map((n) => (n.nodeType === 1 ? `<${n.localName}>` : n.textContent)),
          [t.text, '<br>', t.emergency],
        );
        assert.equal(doc.getElementById('go').textContent, t.go);
        assert.equal(doc.getElementById('nogo').textContent, t.hold);
        assert.deepEqual(listeners(doc.getElementById('ButtonOK')), {});
        await settle();
        assert.equal(sent.length, 0);
      });
    }
  }
});

// ---- job and reports pages -------------------------------------------------------

// The event the browser sends for `type` on `el`.
const fire = (el, type, extra = {}) => dispatch(el, type, extra);

function findAll(node, test, found = []) {
  for (const c of node.childNodes) {
    if (c.nodeType !== 1) continue;
    if (test(c)) found.push(c);
    findAll(c, test, found);
  }
  return found;
}
const byTag = (node, tag) => findAll(node, (e) => e.localName === tag);
const hasClass = (name) => (e) => (e.getAttribute('class') || '').split(' ').includes(name);
const button = (node, text) => byTag(node, 'button').find((b) => b.textContent === text);

function consoleLog() {
  const errors = [];
  return { errors, console: { ...console, error: (...args) => errors.push(args) } };
}

describe('job page', () => {
  const API = '/api/v3/json/';
  const MACHINE = { user: 'operator', mileage: { xy: 48000000 } };
  const JOB = {
    rowid: 118,
    name: 'job-0118',
    qty: { qty: 1000, ctrl: 0 },
    pass: 412,
    fail: 7,
    used: 1563,
    start_at: '2026-12-15T08:02:11',
    stop_at: '2026-12-15T08:28:14',
    ts: 1797321294,
    jinfo: null,
  };
  const PROJECT = {
    rowid: 40,
    name: 'NX25Q128JV_L4411',
    pinfo: { device: 'NX25Q128JV', vendor: 'Norvex', name: 'SOIC8-208mil', checksum: '0x1A2B3C4D', barcode: 'C:\\jobs\\abc.prj' },
  };

  const facts = (page) => findAll(page.root, hasClass('fact')).map((e) => e.textContent);
  const expectedFacts = (t, job, jinfo) => [
    `${t.job.device} ${jinfo.device_name}`,
    `Checksum: ${jinfo.checksum}`,
    `${t.job.adapter} ${jinfo.machine_name}`,
    `${t.job.model} ${jinfo.model_name}`,
    `${t.job.operator} ${jinfo.user_name}`,
    `Quantity: ${job.qty.qty} , ${job.qty.ctrl === 2 ? 'Total' : 'Pass Only'}`,
    `Pass: ${job.pass}`,
    `Fail: ${job.fail}`,
    `Start: ${job.start_at}`,
    `Stop: ${job.stop_at}`,
    `Used: ${job.used}`,
    `${t.job.id} ${job.rowid}`,
    `${t.job.job} ${job.name}`,
  ];
  const JINFO = { device_name: 'NX25Q128JV', checksum: '0x1A2B3C4D', machine_name: 'SOIC8-208mil', model_name: 'abc.prj', user_name: 'operator' };

  function openJob(folder, link = {}, timers = {}) {
    const log = consoleLog();
    const page = openPage(folder, 'job', { FormData, AbortController, console: log.console, ...timers }, link);
    return { ...page, errors: log.errors };
  }

  const START = ['query/machine_info', 'query/statistics_job_info', 'query/statistics_project_info'];
  const frameFacts = (texts) => expectedFacts(texts, { qty: {} }, {}).map((line) => `${line.split(' ')[0]} `);

  // The three start requests by path, once all three are out and before any is answered.
  // from: how many requests went out before them.
  async function started(page, from = 0) {
    await until(() => page.sent.length >= from + 3);
    await settle();
    assert.equal(page.sent.length, from + 3, 'more than the three start requests');
    const calls = page.sent.slice(from);
    assert.deepEqual(calls.map((x) => x.url).sort(), START.map((path) => `${API}${path}`));
    for (const xhr of calls) assert.deepEqual([xhr.method, xhr.headers.Accept], ['GET', 'application/json, text/plain, */*']);
    return Object.fromEntries(calls.map((xhr) => [xhr.url.slice(API.length), xhr]));
  }

  // Answers the three start requests, the last sent first (their order carries nothing),
  // checking that the facts stay blank until the last answer.
  async function load(page, project = PROJECT, from = 0) {
    const calls = await started(page, from);
    const answers = [
      ['query/statistics_project_info', project],
      ['query/statistics_job_info', JOB],
      ['query/machine_info', MACHINE],
    ];
    for (const [path, payload] of answers) {
      const blank = from > 0 ? facts(page)[6] === 'Pass: ' : page.root.textContent === '';
      assert.ok(blank, 'the page showed the job before all answers were in');
      calls[path].answer(200, JSON.stringify({ payload }));
      await settle();
    }
    await until(() => facts(page).length > 0 && facts(page)[6] !== 'Pass: ');
  }

  it('asks for the machine, the job and the project at once and builds the record once the last is in', async () => {
    const page = openJob('en');
    const calls = await started(page);
    calls['query/statistics_project_info'].answer(200, JSON.stringify({ payload: PROJECT }));
    calls['query/machine_info'].answer(200, JSON.stringify({ payload: MACHINE }));
    await settle();
    assert.equal(page.root.textContent, '', 'something shown while the job was still out');
    calls['query/statistics_job_info'].answer(200, JSON.stringify({ payload: JOB }));
    await until(() => facts(page).length === 13);
    assert.deepEqual(facts(page), expectedFacts(en, JOB, JINFO));
    assert.deepEqual(page.errors, []);
  });

  for (const [folder, texts] of VARIANTS) {
    it(`${folder}: joins the three answers; the facts change only on the machine's answer to an update`, async () => {
      const page = openJob(folder);
      await load(page);
      assert.deepEqual(facts(page), expectedFacts(texts, JOB, JINFO));
      const [nameBox, qtyBox, total] = byTag(page.root, 'input');
      assert.deepEqual([nameBox.getAttribute('size'), total.getAttribute('name')], ['40', 'qty_ctrl']);
      assert.equal(button(page.root, texts.job.update).getAttribute('type'), 'button');

      nameBox.value = 'night shift';
      fire(nameBox, 'input');
      qtyBox.value = '12a';
      fire(qtyBox, 'input');
      total.checked = true;
      fire(total, 'change');
      button(page.root, texts.job.update).click();

      await until(() => page.sent.length === 4);
      const post = page.sent[3];
      assert.deepEqual([post.method, post.url], ['POST', `${API}action/job_fill_info`]);
      assert.equal(post.headers['Content-Type'], undefined, 'the browser must write the multipart type itself');
      assert.ok(post.body instanceof FormData);
      assert.deepEqual([...post.body.keys()], ['js']);
      const sent = JSON.parse(post.body.get('js'));
      assert.deepEqual(sent.qty, { qty: null, ctrl: 2 });
      assert.equal(sent.name, 'night shift');
      assert.equal(sent.jinfo.user_name, 'operator');
      assert.equal(sent.display.name, 'job-0118');
      assert.deepEqual(sent.display.qty, JOB.qty);
      assert.deepEqual(facts(page), expectedFacts(texts, JOB, JINFO), 'facts changed before the machine answered');

      post.answer(200, '{"result":"ok","rowid":118}');
      await until(() => page.sent.length === 5);
      const [result] = findAll(page.root, hasClass('action-result'));
      assert.deepEqual([result.getAttribute('role'), result.textContent], ['status', texts.action.stored]);
      assert.deepEqual([page.sent[4].method, page.sent[4].url], ['GET', `${API}query/statistics_job_info`]);
      const storedJinfo = { ...JINFO, checksum: 'kept' };
      const stored = { ...JOB, name: 'night shift', qty: { qty: 0, ctrl: 2 }, jinfo: storedJinfo };
      page.sent[4].answer(200, JSON.stringify({ payload: stored }));
      await until(() => facts(page).at(-1) === `${texts.job.job} night shift`);
      assert.deepEqual(facts(page), expectedFacts(texts, stored, storedJinfo));
      // the boxes keep what was typed; the check box shows the stored rule
      assert.equal(qtyBox.value, '12a');
      assert.equal(total.checked, true);
      assert.deepEqual(page.errors, []);
    });
  }

  it('a project without details shows empty device, checksum, adapter and model', async () => {
    const page = openJob('en');
    await load(page, { ...PROJECT, pinfo: null });
    const blank = { device_name: '', checksum: '', machine_name: '', model_name: '', user_name: 'operator' };
    assert.deepEqual(facts(page), expectedFacts(en, JOB, blank));
  });

  // The frame: labels without values, nothing to edit or send, and the failed load.
  function assertFrame(page, texts) {
    assert.deepEqual(facts(page), frameFacts(texts));
    assert.ok(byTag(page.root, 'input').every((i) => i.disabled === true));
    assert.equal(button(page.root, texts.job.update).disabled, true);
    assert.equal(findAll(page.root, hasClass('load-failed')).length, 1);
  }

  // "Try again" asks for the three anew, and the record replaces the frame.
  async function retried(page, texts, from) {
    const retry = byTag(findAll(page.root, hasClass('load-failed'))[0], 'button')[0];
    fire(retry, 'click');
    await load(page, PROJECT, from);
    assert.deepEqual(facts(page), expectedFacts(texts, JOB, JINFO));
    assert.equal(findAll(page.root, hasClass('load-failed')).length, 0);
    assert.ok(byTag(page.root, 'input').every((i) => !i.disabled));
  }

  const startFailures = [
    ['an error status', (x) => x.answer(500, '{"error":"machine unreachable"}')],
    ['an answer without payload', (x) => x.answer(200, '{"result":"ok"}')],
    ['an HTML answer', (x) => x.answer(200, '<html><body>Internal error</body></html>')],
    ['no answer at all', (x) => x.onerror()],
  ];
  for (const [what, fail] of startFailures) {
    it(`on ${what} to one start request while the others are out: the frame and the failed load at once, the others cancelled, no alert, one console line`, async () => {
      const page = openJob('zh_cn');
      const calls = await started(page);
      fail(calls['query/statistics_job_info']);
      await until(() => findAll(page.root, hasClass('load-failed')).length === 1);
      assert.deepEqual(
        page.sent.map((x) => Boolean(x.aborted)),
        page.sent.map((x) => x !== calls['query/statistics_job_info']),
        'the calls still out were left running',
      );
      await settle();
      assert.equal(page.sent.length, 3);
      assertFrame(page, zh);
      assert.deepEqual(page.errors.map((line) => line[0]), ['found error: ']);
      assert.deepEqual(page.alerts, []);
      assert.equal(lineOf(page, 'machine-notice'), undefined);
      await retried(page, zh, 3);
    });
  }

  it('a start request failing after the other two answered: the frame, not the answers already in; one console line', async () => {
    const page = openJob('en');
    const calls = await started(page);
    calls['query/machine_info'].answer(200, JSON.stringify({ payload: MACHINE }));
    calls['query/statistics_job_info'].answer(200, JSON.stringify({ payload: JOB }));
    await settle();
    calls['query/statistics_project_info'].answer(200, '<html><body>Internal error</body></html>');
    await until(() => findAll(page.root, hasClass('load-failed')).length === 1);
    assertFrame(page, en);
    assert.ok(page.sent.every((x) => !x.aborted));
    assert.equal(page.errors.length, 1);
    assert.deepEqual(page.alerts, []);
    await retried(page, en, 3);
  });

  it('a start request cancelled by the browser: the console line, nothing drawn, no failed load, the others cancelled', async () => {
    const page = openJob('en');
    const calls = await started(page);
    calls['query/machine_info'].answer(200, JSON.stringify({ payload: MACHINE }));
    calls['query/statistics_project_info'].abort();
    await until(() => page.errors.length === 1);
    assert.ok(calls['query/statistics_job_info'].aborted, 'the job call was left running');
    await settle();
    assert.equal(page.errors[0][0], 'found error: ');
    assert.equal(page.root.textContent, '');
    assert.equal(findAll(page.root, hasClass('load-failed')).length, 0);
    assert.deepEqual(statusLines(page), []);
    assert.equal(page.sent.length, 3);
  });

  it('with the machine away: the frame and the notice, then the job once the machine is back, asked for once', async () => {
    const page = openJob('en', { record: LINK_DOWN }, FAST);
    const live = (await channelOf(page)).receive(LIVE_DOWN);
    const calls = await started(page);
    // all three fail before the page hears of the first
    for (const xhr of Object.values(calls)) xhr.fail('refused');
    await until(() => lineOf(page, 'machine-notice'));
    assertAwayNotice(page, en);
    await until(() => facts(page).length === 13);
    assert.equal(findAll(page.root, hasClass('load-failed')).length, 0, 'the notice says it all');
    assert.equal(button(page.root, en.job.update).disabled, true);
    assert.deepEqual(page.alerts, []);
    assert.equal(page.errors.length, 1);
    page.link.record = LINK_BACK;
    live.receive(LIVE_BACK);
    await load(page, PROJECT, 3);
    assert.deepEqual(facts(page), expectedFacts(en, JOB, JINFO));
    assert.deepEqual(statusLines(page), []);
  });

  it('a failed save leaves the facts as they were, asks nothing more, says why it was not stored and tells the console', async () => {
    const page = openJob('en');
    await load(page);
    const update = button(page.root, en.job.update);
    update.click();
    await until(() => page.sent.length === 4);
    page.sent[3].fail('connection_broken', 'The call failed: receive: end of stream.');
    await until(() => findAll(page.root, hasClass('action-result')).length === 1);
    await settle();
    assert.equal(page.sent.length, 4);
    assert.deepEqual(facts(page), expectedFacts(en, JOB, JINFO));
    assert.equal(page.errors[0][0], 'found error: ');
    assert.deepEqual(page.alerts, []);
    const [result] = findAll(page.root, hasClass('action-result'));
    assert.deepEqual([result.getAttribute('role'), result.textContent], ['alert', `Not stored: ${en.kinds.connection_broken}.`]);
  });

  it('a save while the machine is away: the notice, and the button says it was not stored', async () => {
    const page = openJob('zh_cn');
    await load(page);
    (await channelOf(page)).receive(LIVE_DOWN);
    const update = button(page.root, zh.job.update);
    update.click();
    await until(() => page.sent.length === 4);
    page.sent[3].fail('refused');
    await until(() => findAll(page.root, hasClass('action-result')).length === 1);
    const [result] = findAll(page.root, hasClass('action-result'));
    assert.deepEqual([result.getAttribute('role'), result.textContent], ['alert', zh.action.notStoredAway]);
    assertAwayNotice(page, zh);
    assert.deepEqual(page.alerts, []);
  });

  // The page taking the machine's data again while it sits open.
  describe('the machine\'s data again', () => {
    // The end of a contact phase, and the three answers it makes the page ask for.
    async function contactEnd(page, job, from) {
      (await channelOf(page)).receive(CONTACT_END);
      const calls = await started(page, from);
      calls['query/statistics_job_info'].answer(200, JSON.stringify({ payload: job }));
      calls['query/machine_info'].answer(200, JSON.stringify({ payload: MACHINE }));
      calls['query/statistics_project_info'].answer(200, JSON.stringify({ payload: PROJECT }));
      await until(() => facts(page)[6] === `Pass: ${job.pass}`);
    }
    const newerLine = (page) => findAll(page.root, hasClass('newer-values'));

    for (const [folder, texts] of VARIANTS.slice(0, 2)) {
      it(`${folder}: the facts take the new counts; the field being typed in keeps its text and the page says newer values are there`, async () => {
        const page = openJob(folder);
        await load(page);
        (await channelOf(page)).receive(LIVE_UP);
        const [nameBox, qtyBox, total] = byTag(page.root, 'input');
        nameBox.value = 'night shift';
        fire(nameBox, 'input');
        nameBox.focus();
        const later = { ...JOB, name: 'job-0119', pass: 530, fail: 9, qty: { qty: 1200, ctrl: 2 } };
        await contactEnd(page, later, 3);
        assert.deepEqual(facts(page), expectedFacts(texts, later, JINFO));
        assert.equal(nameBox.value, 'night shift', 'the text being typed was overwritten');
        // the fields no one touched take the machine's values
        assert.deepEqual([qtyBox.value, total.checked], ['1200', true]);
        const [line] = newerLine(page);
        assert.deepEqual([line.getAttribute('role'), line.childNodes[0].textContent], ['status', texts.fresh.newer]);
        assert.equal([...line.parentNode.childNodes].at(-1), line, 'the line comes after everything the page shows');

        // an "Update" now sends the typed name with the machine's newer record
        const update = button(page.root, texts.job.update);
        update.click();
        await until(() => page.sent.length === 7);
        const sent = JSON.parse(page.sent[6].body.get('js'));
        assert.deepEqual([sent.name, sent.pass, sent.qty], ['night shift', 530, { qty: 1200, ctrl: 2 }]);

        // "Take" gives the field the machine's value, and the line goes
        const take = button(line, texts.fresh.take);
        take.click();
        await until(() => newerLine(page).length === 0);
        assert.equal(nameBox.value, 'job-0119');
        assert.deepEqual(page.alerts, []);
      });
    }

    it('a field changed and left keeps its text; with the machine\'s value unchanged there is nothing newer to say', async () => {
      const page = openJob('en');
      await load(page);
      const [nameBox, qtyBox] = byTag(page.root, 'input');
      qtyBox.value = '250';
      fire(qtyBox, 'input');
      await contactEnd(page, { ...JOB, pass: 413 }, 3);
      assert.equal(qtyBox.value, '250');
      assert.equal(nameBox.value, JOB.name);
      assert.equal(newerLine(page).length, 0);
      // the machine changes the target after all: now there is
      await new Promise((resolve) => setTimeout(resolve, 1000));
      await contactEnd(page, { ...JOB, pass: 414, qty: { qty: 900, ctrl: 0 } }, 6);
      assert.equal(qtyBox.value, '250');
      await until(() => newerLine(page).length === 1);
    });

    it('without a record yet (the start failed), the end of a contact phase starts the page again', async () => {
      const page = openJob('en');
      const calls = await started(page);
      calls['query/statistics_job_info'].answer(404, '{"error":"no"}');
      await until(() => findAll(page.root, hasClass('load-failed')).length === 1);
      (await channelOf(page)).receive(CONTACT_END);
      await load(page, PROJECT, 3);
      assert.deepEqual(facts(page), expectedFacts(en, JOB, JINFO));
    });
  });
});

describe('reports page', () => {
  const API = '/api/v3/json/';
  const WEEK_MS = 7 * 24 * 3600 * 1000;

  function memoryStore(initial = {}) {
    const map = new Map(Object.entries(initial));
    return { getItem: (k) => (map.has(k) ? map.get(k) : null), setItem: (k, v) => map.set(k, String(v)), map };
  }

  function openReports(folder, stored) {
    const log = consoleLog();
    const storage = memoryStore(stored);
    const page = openPage(folder, 'reports', { sessionStorage: storage, AbortController, console: log.console });
    return { ...page, storage, errors: log.errors };
  }

  const query = (xhr) => [...new URL(xhr.url, 'http://x').searchParams];
  const pathOf = (xhr) => xhr.url.split('?')[0];
  const pending = (page, path) => page.sent.filter((x) => pathOf(x) === `${API}${path}` && x.status === undefined);
  const reply = (xhr, payload) => xhr.answer(200, `${xhr.callback()}(${JSON.stringify({ payload })});`);

  // The list's entries; the open picker's time list has items of its own.
  const items = (root) => byTag(root, 'li').filter((li) => findAll(li, hasClass('vt')).length > 0);

  // Each entry as its lines: label and value pairs between line breaks.
  function entries(root) {
    return items(root).map((li) => {
      const lines = [[]];
      for (const n of findAll(li, hasClass('vt'))[0].childNodes) {
        if (n.nodeType === 3) lines.at(-1).push(n.data);
        else if (n.localName === 'span') lines.at(-1).push(n.textContent);
        else if (n.localName === 'br') lines.push([]);
      }
      return lines;
    });
  }

  const JOBS = [
    { rowid: 7, name: 'job-0007', qty: { qty: 500, ctrl: 2 }, pass: 50, fail: 1, used: 100, start_at: '2026-12-09T08:00:00', stop_at: '2026-12-09T08:01:40' },
    { rowid: 9, name: 'job-0009', qty: { qty: 200, ctrl: 0 }, pass: 19, fail: 0, used: 3725, start_at: '2026-12-10T09:00:00', stop_at: '2026-12-10T10:02:05' },
  ];
  const PROJECT = { rowid: 3, name: 'TQ29F512_L1234', qty: { qty: 700 }, pass: 69, fail: 1, used: 3825, pinfo: null };
  const SESSIONS = [
    { rowid: 31, qty: { qty: 0 }, pass: 69, fail: 1, used: 90061, start_at: 'a', stop_at: 'b', project: PROJECT, job: JOBS[1] },
    { rowid: 32, qty: { qty: 0 }, pass: 0, fail: 0, used: 900, start_at: 'c', stop_at: 'd', project: null, job: null },
  ];

  for (const [folder, texts] of VARIANTS) {
    it(`${folder}: a fresh tab loads the mileage and lists jobs from a week back to now`, async () => {
      const before = Date.now();
      const page = openReports(folder);
      await until(() => page.sent.length === 2);
      const stop = new Date(page.storage.map.get('stop-date'));
      const start = new Date(page.storage.map.get('start-date'));
      assert.ok(stop.getTime() >= Math.floor(before / 1000) * 1000 && stop.getTime() <= Date.now());
      assert.equal(start.getTime(), stop.getTime() - WEEK_MS);

      const [mileage] = pending(page, 'query/machine_info');
      assert.deepEqual(query(mileage).map(([k]) => k), ['callback', '_']);
      const [jobs] = pending(page, 'query/statistics_jobs');
      assert.deepEqual(query(jobs).map(([k]) => k), ['callback', 'start', 'stop', '_']);
      assert.equal(jobs.headers['X-Requested-With'], 'XMLHttpRequest');
      const params = Object.fromEntries(query(jobs));
      assert.deepEqual([params.start, params.stop], [localDateTime(start), localDateTime(stop)]);
      assert.match(params.start, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000$/);

      const badge = findAll(page.root, hasClass('badge'))[0];
      assert.equal(badge.textContent, '0.00');
      reply(mileage, { user: 'operator', mileage: { xy: 123456789 } });
      reply(jobs, JOBS);
      await until(() => items(page.root).length === 2);
      assert.equal(badge.textContent, '123.46');
      assert.ok(page.root.textContent.startsWith('Mileage: 123.46 KM'));
      assert.deepEqual(entries(page.root), [
        [
          [texts.reports.job, 'job-0007', 'Quantity:', '500', 'Pass:', '50', 'Fail:', '1', 'Used:', '00:01:40', 'Uph:', '1800.0'],
          ['Start:', '2026-12-09T08:00:00', 'Stop:', '2026-12-09T08:01:40'],
        ],
        [
          [texts.reports.job, 'job-0009', 'Quantity:', '200', 'Pass:', '19', 'Fail:', '0', 'Used:', '01:02:05', 'Uph:', '0'],
          ['Start:', '2026-12-10T09:00:00', 'Stop:', '2026-12-10T10:02:05'],
        ],
      ]);
      assert.deepEqual(page.errors, []);
    });
  }

  it('a reload keeps the stored range', async () => {
    const start = new Date(2026, 10, 2, 6, 30, 0);
    const stop = new Date(2026, 10, 20, 18, 0, 0);
    const page = openReports('en', { 'start-date': start.toString(), 'stop-date': stop.toString() });
    await until(() => pending(page, 'query/statistics_jobs').length === 1);
    const params = Object.fromEntries(query(pending(page, 'query/statistics_jobs')[0]));
    assert.deepEqual([params.start, params.stop], ['2026-11-02T06:30:00.000', '2026-11-20T18:00:00.000']);
  });

  it('a typed start date is stored and asked for at once; an older answer never replaces a newer list', async () => {
    const start = new Date(2026, 10, 2, 6, 30, 0);
    const stop = new Date(2026, 11, 20, 18, 0, 0);
    const page = openReports('en', { 'start-date': start.toString(), 'stop-date': stop.toString() });
    await until(() => pending(page, 'query/statistics_jobs').length === 1);
    const [first] = pending(page, 'query/statistics_jobs');
    const field = findAll(page.root, hasClass('dtp-field'))[0];
    field.value = '12/01/2026';
    fire(field, 'input');
    await until(() => pending(page, 'query/statistics_jobs').length === 2);
    const second = pending(page, 'query/statistics_jobs')[1];
    assert.equal(Object.fromEntries(query(second)).start, '2026-12-01T06:30:00.000');
    assert.equal(new Date(page.storage.map.get('start-date')).getTime(), new Date(2026, 11, 1, 6, 30).getTime());
    reply(second, [JOBS[1]]);
    await until(() => items(page.root).length === 1);
    reply(first, JOBS);
    await settle();
    assert.deepEqual(entries(page.root).map((e) => e[0][1]), ['job-0009']);
  });

  it('leaving a view cancels its request; the totals view shows "Loading", then four periods', async () => {
    const page = openReports('zh_cn');
    await until(() => pending(page, 'query/statistics_jobs').length === 1);
    const [jobs] = pending(page, 'query/statistics_jobs');
    // The calls leave as the script starts; the mileage on show says the views' loads ran
    // and took them up.
    reply(pending(page, 'query/machine_info')[0], { mileage: { xy: 123456789 } });
    await until(() => findAll(page.root, hasClass('badge'))[0]?.textContent === '123.46');
    let cancelled = false;
    const abort = jobs.abort.bind(jobs);
    jobs.abort = () => {
      cancelled = true;
      abort();
    };
    fire(button(page.root, 'Reports'), 'click');
    await until(() => pending(page, 'query/statistics_info').length === 1);
    assert.ok(cancelled);
    assert.ok(page.root.textContent.endsWith('Loading'));
    const period = (cut, pass, fail, used) => ({ cut, pass, fail, used });
    reply(pending(page, 'query/statistics_info')[0], {
      year: period('2026-01-01T00:00:00', 50, 2, 90061),
      month: period('2026-12-01T00:00:00', 50, 2, 100),
      week: period('2026-12-14T00:00:00', 19, 0, 3725),
      day: period('2026-12-15T00:00:00', 0, 0, 0),
    });
    await until(() => byTag(page.root, 'h4').length === 4);
    assert.deepEqual(byTag(page.root, 'h4').map((h) => h.textContent), ['This Year:', 'This Month:', 'This Week:', 'Today:']);
    const lines = findAll(page.root, hasClass('vt')).map((vt) => [...vt.childNodes].map((n) => n.textContent));
    assert.deepEqual(lines, [
      ['Start:', 'January 1, 2026', 'Pass:', '50', 'Fail:', '2', 'Used:', '25:01:01', 'Uph:', '2.0'],
      ['Start:', 'December 1, 2026', 'Pass:', '50', 'Fail:', '2', 'Used:', '00:01:40', 'Uph:', '1800.0'],
      ['Start:', 'December 14, 2026', 'Pass:', '19', 'Fail:', '0', 'Used:', '01:02:05', 'Uph:', '0'],
      ['Start:', 'December 15, 2026', 'Pass:', '0', 'Fail:', '0', 'Used:', '00:00:00', 'Uph:', '0'],
    ]);
    assert.deepEqual(page.errors, []); // a cancel is no failure
  });

  it('the sessions view adds the total line and shows only the summaries a session has', async () => {
    const start = new Date(2026, 11, 1, 0, 0, 0);
    const stop = new Date(2026, 11, 15, 4, 16, 32);
    const page = openReports('zh_cn', { 'start-date': start.toString(), 'stop-date': stop.toString() });
    fire(button(page.root, 'Sessions'), 'click');
    await until(() => pending(page, 'query/statistics_sessions').length === 1);
    reply(pending(page, 'query/statistics_sessions')[0], SESSIONS);
    await until(() => items(page.root).length === 2);
    const total = findAll(page.root, hasClass('total'))[0];
    assert.equal(
      total.textContent,
      `total, pass: 69 fail: 1 uph: 2.7 between ${isoWithOffset(start)} and ${isoWithOffset(stop)}`,
    );
    const NA = ['P/N:', 'N/A', 'Vendor:', 'N/A', 'Package:', 'N/A', 'Checksum:', 'N/A'];
    assert.deepEqual(entries(page.root), [
      [
        ['Session:', '31', 'Quantity:', '0', 'Pass:', '69', 'Fail:', '1', 'Used:', '25:01:01', 'Uph:', '2.8'],
        ['Start:', 'a', 'Stop:', 'b'],
        ['Project:', 'TQ29F512_L1234', 'Quantity:', '700', ...NA],
        [zh.reports.job, 'job-0009', 'Quantity:', '200'],
      ],
      [
        ['Session:', '32', 'Quantity:', '0', 'Pass:', '0', 'Fail:', '0', 'Used:', '00:15:00', 'Uph:', '0'],
        ['Start:', 'c', 'Stop:', 'd'],
      ],
    ]);
  });

  it('with the machine away: one notice, no alert, "Loading" stays; once it is back each view loads again', async () => {
    const log = consoleLog();
    const storage = memoryStore();
    const page = {
      ...openPage('en', 'reports', { sessionStorage: storage, AbortController, console: log.console, ...FAST }, { record: LINK_DOWN }),
      errors: log.errors,
    };
    const live = (await channelOf(page)).receive(LIVE_DOWN);
    await until(() => pending(page, 'query/machine_info').length === 1 && pending(page, 'query/statistics_jobs').length === 1);
    pending(page, 'query/machine_info')[0].fail('refused');
    pending(page, 'query/statistics_jobs')[0].fail('refused');
    await until(() => lineOf(page, 'machine-notice'));
    fire(button(page.root, 'Reports'), 'click');
    await until(() => pending(page, 'query/statistics_info').length === 1);
    pending(page, 'query/statistics_info')[0].fail('refused');
    await until(() => page.errors.some((e) => e[0] === `${API}query/statistics_info`));
    await settle();
    assertAwayNotice(page, en);
    assert.equal(statusLines(page).length, 1, 'one notice for three failed calls');
    assert.ok(page.root.textContent.endsWith('Loading'), page.root.textContent);
    assert.deepEqual(page.alerts, []);

    page.link.record = LINK_BACK;
    live.receive(LIVE_BACK);
    // the mileage and the view on show are asked again; the jobs view that went is not
    await until(() => pending(page, 'query/machine_info').length === 1 && pending(page, 'query/statistics_info').length === 1);
    assert.equal(pending(page, 'query/statistics_jobs').length, 0);
    reply(pending(page, 'query/machine_info')[0], { mileage: { xy: 123456789 } });
    const period = { cut: '2026-01-01T00:00:00', pass: 1, fail: 0, used: 1 };
    reply(pending(page, 'query/statistics_info')[0], { year: period, month: period, week: period, day: period });
    await until(() => !page.root.textContent.includes('Loading'));
    assert.ok(page.root.textContent.includes('123.46'), page.root.textContent);
    assert.deepEqual(statusLines(page), []);
  });

  it('with the machine there, a failed totals request says why in the page and leaves the view empty', async () => {
    const page = openReports('en');
    fire(button(page.root, 'Reports'), 'click');
    await until(() => pending(page, 'query/statistics_info').length === 1);
    pending(page, 'query/statistics_info')[0].answer(500, '{"error":"no"}');
    await until(() => lineOf(page, 'machine-unusable'));
    await settle();
    assert.ok(!page.root.textContent.includes('Loading'), page.root.textContent);
    assert.deepEqual(page.alerts, []);
  });

  it('a failed list request keeps the entries, tells the console and says why without the path', async () => {
    const page = openReports('en');
    fire(button(page.root, 'Projects'), 'click');
    await until(() => pending(page, 'query/statistics_projects').length === 1);
    reply(pending(page, 'query/statistics_projects')[0], [PROJECT]);
    await until(() => items(page.root).length === 1);
    const field = findAll(page.root, hasClass('dtp-field'))[1];
    field.value = '12/31/2026';
    fire(field, 'input');
    await until(() => pending(page, 'query/statistics_projects').length === 1);
    pending(page, 'query/statistics_projects')[0].answer(200, '{"payload":[]}'); // not a call of the callback
    await until(() => page.errors.length > 0);
    assert.equal(page.errors[0][0], `${API}query/statistics_projects`);
    assert.deepEqual(entries(page.root)[0][0], ['Project:', 'TQ29F512_L1234', 'Quantity:', '700', 'Pass:', '69', 'Fail:', '1', 'Used:', '01:03:45', 'Uph:', '64.9']);
    assert.deepEqual(page.alerts, []);
    await until(() => lineOf(page, 'machine-unusable'));
    assert.equal(lineOf(page, 'machine-unusable').text, en.away.unusable.replace('{reason}', en.kinds.bad_answer));
  });
});
