import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  createClient,
  isAbort,
  JSON_ACCEPT,
  readJsonAnswer,
  readScriptAnswer,
  SCRIPT_ACCEPT,
} from '../shared/request.js';

describe('script-style answer', () => {
  const NAME = 'jsonp1765000000000_3';
  const accepted = [
    [`${NAME}({"value":"Tray-to-Tray"});`, { value: 'Tray-to-Tray' }], // what the machine sends
    [`${NAME}({"value":"Tray-to-Tray"})`, { value: 'Tray-to-Tray' }],
    [`  \n${NAME} ( {"a":[1,2]} ) ;\n `, { a: [1, 2] }],
    [`/**/${NAME}({"a":1});`, { a: 1 }],
    [`/**/ ${NAME}({"a":1})`, { a: 1 }],
    [`${NAME}(null)`, null],
    [`${NAME}("text")`, 'text'],
    [`${NAME}({"s":"a)(b;"})`, { s: 'a)(b;' }],
    [`${NAME}({"payload":{"Model":"x","\\u00e9":"\\u8b66"}});`, { payload: { Model: 'x', é: '警' } }],
  ];
  for (const [body, value] of accepted) {
    it(`accepts ${JSON.stringify(body)}`, () => {
      assert.deepEqual(readScriptAnswer(body, NAME), value);
    });
  }

  const refused = [
    '{"value":"Tray-to-Tray"}', // plain JSON
    '',
    `other({"a":1})`,
    `${NAME}2({"a":1})`,
    `x${NAME}({"a":1})`,
    `window.${NAME}({"a":1})`,
    `typeof ${NAME} === 'function' && ${NAME}({"a":1});`,
    `${NAME}({"a":1})alert(1)`,
    `${NAME}({"a":1});alert(1)`,
    `${NAME}({"a":1}); var x = 1`,
    `${NAME}({"a":1})\nfoo`,
    `${NAME}({"a":1});;`,
    `${NAME}(1);${NAME}(2)`,
    `${NAME}({a:1})`, // a script object, not JSON
    `${NAME}()`,
    `${NAME}(1,2)`,
    `${NAME}({"a":1}`,
    `${NAME}{"a":1}`,
    `/* */${NAME}({"a":1})`,
    `${NAME}(globalThis.__ran = 1)`,
  ];
  for (const body of refused) {
    it(`refuses ${JSON.stringify(body)}`, () => {
      assert.throws(() => readScriptAnswer(body, NAME));
    });
  }

  it('never runs the answer', () => {
    const body = `${NAME}((function(){ globalThis.__ran = true; return 1 })())`;
    assert.throws(() => readScriptAnswer(body, NAME));
    assert.equal(globalThis.__ran, undefined);
  });

  it('matches a name with "$" and "." literally', () => {
    assert.equal(readScriptAnswer('cb$1.x(7)', 'cb$1.x'), 7);
    assert.throws(() => readScriptAnswer('cb$1Xx(7)', 'cb$1.x'));
    assert.throws(() => readScriptAnswer('cb1.x(7)', 'cb$1.x'));
  });
});

describe('JSON-style answer', () => {
  it('parses JSON text and hands anything else over as it came', () => {
    assert.deepEqual(readJsonAnswer('{"payload":{"qty":3}}'), { payload: { qty: 3 } });
    assert.deepEqual(readJsonAnswer(' [1] '), [1]);
    assert.equal(readJsonAnswer('<html>oops</html>'), '<html>oops</html>');
    assert.equal(readJsonAnswer(''), '');
  });
});

// A stand-in for the browser's XMLHttpRequest that records what a page sends and lets
// the test answer.
function fakeXhr() {
  const sent = [];
  class FakeXHR {
    constructor() {
      this.headers = {};
      this.aborted = false;
    }
    open(method, url, async) {
      Object.assign(this, { method, url, async });
    }
    setRequestHeader(name, value) {
      this.headers[name] = value;
    }
    send(body) {
      this.body = body;
      sent.push(this);
    }
    abort() {
      this.aborted = true;
      if (this.onabort) this.onabort();
    }
    answer(status, text, headers = {}) {
      this.status = status;
      this.responseText = text;
      this.responseHeaders = headers;
      this.onload();
    }
    // as the browser's: any case of the name, null when the answer has no such header
    getResponseHeader(name) {
      const key = Object.keys(this.responseHeaders).find((k) => k.toLowerCase() === name.toLowerCase());
      return key === undefined ? null : this.responseHeaders[key];
    }
  }
  return { FakeXHR, sent };
}

const callbackOf = (xhr) => new URL(xhr.url, 'http://localhost').searchParams.get('callback');

describe('script-style GET', () => {
  it('sends callback, then its own parameters in order, then the stamp', async () => {
    const { FakeXHR, sent } = fakeXhr();
    const client = createClient({ XHR: FakeXHR, now: () => 1765000000123 });
    const params = { start: '2026-12-15T04:16:32.000', stop: '2026-12-22T04:16:32.000' };
    const pending = client.getScript('/api/v3/json/query/statistics_jobs', params);
    const [xhr] = sent;
    assert.equal(xhr.method, 'GET');
    assert.equal(xhr.async, true);
    const [path, query] = xhr.url.split('?');
    assert.equal(path, '/api/v3/json/query/statistics_jobs');
    const q = new URLSearchParams(query);
    assert.deepEqual([...q.keys()], ['callback', 'start', 'stop', '_']);
    assert.match(q.get('callback'), /^[A-Za-z_$][\w$]*$/);
    assert.equal(q.get('start'), params.start);
    assert.equal(q.get('stop'), params.stop);
    assert.match(query, /&start=2026-12-15T04%3A16%3A32\.000&/);
    assert.match(q.get('_'), /^\d+$/);
    assert.equal(xhr.body, null);
    xhr.answer(200, `${callbackOf(xhr)}({"payload":[]});`);
    assert.deepEqual(await pending, { payload: [] });
  });

  it('sends only callback and stamp when there are no parameters', () => {
    const { FakeXHR, sent } = fakeXhr();
    createClient({ XHR: FakeXHR }).getScript('/api/v3/json/option/machine_io');
    assert.deepEqual([...new URL(sent[0].url, 'http://localhost').searchParams.keys()], ['callback', '_']);
  });

  it('encodes parameter names and values', () => {
    const { FakeXHR, sent } = fakeXhr();
    createClient({ XHR: FakeXHR }).getScript('/p', { 'a b': 'x&y=z é' });
    const q = new URL(sent[0].url, 'http://localhost').searchParams;
    assert.equal(q.get('a b'), 'x&y=z é');
  });

  it('asks for script types first and marks itself as a background request', () => {
    const { FakeXHR, sent } = fakeXhr();
    createClient({ XHR: FakeXHR }).getScript('/p');
    assert.deepEqual(sent[0].headers, {
      Accept: 'text/javascript, application/javascript, application/ecmascript, application/x-ecmascript, */*; q=0.01',
      'X-Requested-With': 'XMLHttpRequest',
    });
    assert.equal(SCRIPT_ACCEPT, sent[0].headers.Accept);
  });

  it('gives every request its own callback name', () => {
    const { FakeXHR, sent } = fakeXhr();
    const client = createClient({ XHR: FakeXHR, now: () => 42 });
    client.getScript('/a');
    client.getScript('/a');
    assert.notEqual(callbackOf(sent[0]), callbackOf(sent[1]));
  });

  it('fails on an answer that calls another function, even with status 200', async () => {
    const { FakeXHR, sent } = fakeXhr();
    const pending = createClient({ XHR: FakeXHR }).getScript('/api/v3/json/query/help_about');
    sent[0].answer(200, 'someoneElse({"payload":{}})');
    await assert.rejects(pending, (e) => e.kind === 'answer' && e.path === '/api/v3/json/query/help_about');
  });

  it('fails on plain JSON', async () => {
    const { FakeXHR, sent } = fakeXhr();
    const pending = createClient({ XHR: FakeXHR }).getScript('/p');
    sent[0].answer(200, '{"value":"Tray-to-Tray"}');
    await assert.rejects(pending, (e) => e.kind === 'answer');
  });

  // [status, succeeds] with a well-formed body every time
  const statuses = [
    [200, true],
    [201, true],
    [299, true],
    [304, true],
    [199, false],
    [300, false],
    [303, false],
    [404, false],
    [500, false],
    [0, false],
  ];
  for (const [status, succeeds] of statuses) {
    it(`status ${status} ${succeeds ? 'succeeds' : 'fails'}`, async () => {
      const { FakeXHR, sent } = fakeXhr();
      const pending = createClient({ XHR: FakeXHR }).getScript('/p');
      sent[0].answer(status, `${callbackOf(sent[0])}({"ok":1})`);
      if (succeeds) assert.deepEqual(await pending, { ok: 1 });
      else await assert.rejects(pending, (e) => e.kind === 'status' && e.status === status);
    });
  }
});

describe('JSON requests', () => {
  it('GET asks for JSON, sends no query string and parses the answer', async () => {
    const { FakeXHR, sent } = fakeXhr();
    const pending = createClient({ XHR: FakeXHR }).getJson('/api/v3/json/other/configs');
    assert.equal(sent[0].url, '/api/v3/json/other/configs');
    assert.deepEqual(sent[0].headers, { Accept: 'application/json, text/plain, */*' });
    sent[0].answer(200, '{"reelin_if":"ele"}');
    assert.deepEqual(await pending, { reelin_if: 'ele' });
  });

  it('GET fails outside 200-299', async () => {
    const { FakeXHR, sent } = fakeXhr();
    const pending = createClient({ XHR: FakeXHR }).getJson('/x');
    sent[0].answer(500, '{"error":"down"}');
    await assert.rejects(pending, (e) => e.kind === 'status' && e.status === 500);
  });

  // [what, the answer's headers, the error's failureKind]
  const kinds = [
    ['the kind the local server names', { 'X-Failure-Kind': 'no_such_host' }, 'no_such_host'],
    ['whatever the header holds, for the pages to judge', { 'x-failure-kind': ' melted ' }, 'melted'],
    ['none without the header', {}, null],
    ['none for an empty header', { 'X-Failure-Kind': '' }, null],
  ];
  for (const [what, headers, failureKind] of kinds) {
    it(`a failed status carries its kind of failure: ${what}`, async () => {
      const { FakeXHR, sent } = fakeXhr();
      const client = createClient({ XHR: FakeXHR });
      const pending = [client.getJson('/api/v3/json/x'), client.getScript('/api/v3/json/y', {}), client.postJson('/api/v3/json/z', {})];
      for (const xhr of sent) xhr.answer(500, 'The call failed.\n', headers);
      for (const p of pending) {
        await assert.rejects(p, (e) => e.kind === 'status' && e.status === 500 && e.failureKind === failureKind && e.body === 'The call failed.\n');
      }
    });
  }

  it('an error that is not a failed status has no kind of failure', async () => {
    const { FakeXHR, sent } = fakeXhr();
    const client = createClient({ XHR: FakeXHR });
    const silent = client.getJson('/x');
    sent[0].onerror();
    await assert.rejects(silent, (e) => e.kind === 'network' && e.failureKind === null);
    const odd = client.getScript('/y', {});
    sent[1].answer(200, 'alert(1)', { 'X-Failure-Kind': 'refused' });
    await assert.rejects(odd, (e) => e.kind === 'answer' && e.failureKind === null);
  });

  it('POST sends JSON text labelled application/json;charset=utf-8', async () => {
    const { FakeXHR, sent } = fakeXhr();
    const body = ['io_tray_rows', 'machine_info'];
    const pending = createClient({ XHR: FakeXHR }).postJson('/api/v3/json/other/options_with', body);
    assert.equal(sent[0].method, 'POST');
    assert.deepEqual(sent[0].headers, { Accept: JSON_ACCEPT, 'Content-Type': 'application/json;charset=utf-8' });
    assert.deepEqual(JSON.parse(sent[0].body), body);
    sent[0].answer(200, '{"io_tray_rows":"20"}');
    assert.deepEqual(await pending, { io_tray_rows: '20' });
  });

  it('form POST sends FormData and leaves its content type to the browser', async () => {
    const { FakeXHR, sent } = fakeXhr();
    const js = JSON.stringify({ name: 'job 1', qty: { qty: 5, ctrl: 2 } });
    const pending = createClient({ XHR: FakeXHR }).postForm('/api/v3/json/action/job_fill_info', { js });
    assert.ok(sent[0].body instanceof FormData);
    assert.deepEqual([...sent[0].body.keys()], ['js']);
    assert.equal(sent[0].body.get('js'), js);
    assert.equal(Object.keys(sent[0].headers).some((h) => h.toLowerCase() === 'content-type'), false);
    sent[0].answer(200, '{"result":"ok"}');
    assert.deepEqual(await pending, { result: 'ok' });
  });
});

describe('cancelling', () => {
  it('aborts the request in flight and rejects as cancelled', async () => {
    const { FakeXHR, sent } = fakeXhr();
    const control = new AbortController();
    const pending = createClient({ XHR: FakeXHR }).getScript('/p', {}, { signal: control.signal });
    control.abort();
    assert.equal(sent[0].aborted, true);
    await assert.rejects(pending, (e) => isAbort(e));
  });

  it('sends nothing when already cancelled', async () => {
    const { FakeXHR, sent } = fakeXhr();
    const control = new AbortController();
    control.abort();
    await assert.rejects(createClient({ XHR: FakeXHR }).getJson('/p', { signal: control.signal }), isAbort);
    assert.equal(sent.length, 0);
  });

  it('a cancel after the answer changes nothing', async () => {
    const { FakeXHR, sent } = fakeXhr();
    const control = new AbortController();
    const pending = createClient({ XHR: FakeXHR }).getJson('/p', { signal: control.signal });
    sent[0].answer(200, '[1]');
    control.abort();
    assert.equal(sent[0].aborted, false);
    assert.deepEqual(await pending, [1]);
  });

  it('network failures are not mistaken for cancels', async () => {
    const { FakeXHR, sent } = fakeXhr();
    const pending = createClient({ XHR: FakeXHR }).getJson('/p');
    sent[0].onerror();
    await assert.rejects(pending, (e) => e.kind === 'network' && !isAbort(e));
  });
});

describe('calls started early, as the page script starts', () => {
  const callbackOf = (xhr) => new URL(xhr.url, 'http://x').searchParams.get('callback');

  it('the first request of the same kind, path and content takes the answer up; later ones ask afresh', async () => {
    const { FakeXHR, sent } = fakeXhr();
    const client = createClient({ XHR: FakeXHR });
    client.early.getScript('/s', { start: 'a' });
    client.early.getJson('/j');
    client.early.postJson('/p', ['x']);
    assert.deepEqual(sent.map((x) => [x.method, x.url.split('?')[0]]), [['GET', '/s'], ['GET', '/j'], ['POST', '/p']]);
    assert.deepEqual(JSON.parse(sent[2].body), ['x']);
    sent[0].answer(200, `${callbackOf(sent[0])}({"n":1})`);
    sent[1].answer(200, '{"n":2}');

    // another content is another call
    client.getScript('/s', { start: 'b' });
    client.getScript('/s');
    client.postJson('/p', ['y']);
    assert.equal(sent.length, 6);

    assert.deepEqual(await client.getScript('/s', { start: 'a' }), { n: 1 });
    assert.deepEqual(await client.getJson('/j'), { n: 2 });
    const posted = client.postJson('/p', ['x']);
    assert.equal(sent.length, 6, 'taken up, not sent again');
    sent[2].answer(200, '{"n":3}');
    assert.deepEqual(await posted, { n: 3 });

    client.getJson('/j');
    assert.equal(sent.length, 7, 'taken once');
  });

  it('a failure before the page takes the call up is the taker\'s, kind included', async () => {
    const { FakeXHR, sent } = fakeXhr();
    const client = createClient({ XHR: FakeXHR });
    client.early.getJson('/j');
    sent[0].answer(500, 'down', { 'X-Failure-Kind': 'refused' });
    await new Promise((resolve) => setImmediate(resolve));
    await assert.rejects(client.getJson('/j'), (e) => e.kind === 'status' && e.failureKind === 'refused');
  });

  it('the taker\'s signal cancels the early call, before or after it is taken; after the answer, nothing', async () => {
    const { FakeXHR, sent } = fakeXhr();
    const client = createClient({ XHR: FakeXHR });
    client.early.getJson('/a');
    client.early.getJson('/b');
    client.early.getJson('/c');

    const later = new AbortController();
    const a = client.getJson('/a', { signal: later.signal });
    later.abort();
    assert.equal(sent[0].aborted, true);
    await assert.rejects(a, isAbort);

    const before = new AbortController();
    before.abort();
    await assert.rejects(client.getJson('/b', { signal: before.signal }), isAbort);
    assert.equal(sent[1].aborted, true);

    const after = new AbortController();
    const c = client.getJson('/c', { signal: after.signal });
    sent[2].answer(200, '[3]');
    after.abort();
    assert.equal(sent[2].aborted, false);
    assert.deepEqual(await c, [3]);
  });
});
