'use strict';

const { describe, it, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const WebSocket = require('ws');
const { startSim, control, simState } = require('../lib/harness');
const { EVENT_SUBPROTOCOL } = require('../sim');

const WAIT_MS = 3000;

function within(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Resolves with the open socket, or with the HTTP status of a refused handshake.
function connect(url, protocols) {
  const ws = new WebSocket(url, protocols);
  ws.inbox = [];
  ws.on('message', (data, isBinary) => ws.inbox.push({ text: data.toString('utf8'), isBinary }));
  return within(
    new Promise((resolve, reject) => {
      ws.once('open', () => resolve({ ws }));
      ws.once('unexpected-response', (req, res) => {
        resolve({ refused: res.statusCode });
        req.destroy();
      });
      ws.once('error', reject);
    }),
    WAIT_MS,
    'handshake',
  );
}

function nextEvent(ws, name) {
  return within(new Promise((resolve) => ws.once(name, (...args) => resolve(args))), WAIT_MS, name);
}

async function until(check, what) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

describe('event link', () => {
  let sim;
  const open = [];
  async function client(protocols = [EVENT_SUBPROTOCOL]) {
    const { ws, refused } = await connect(sim.wsUrl, protocols);
    assert.equal(refused, undefined, `handshake refused with ${refused}`);
    open.push(ws);
    return ws;
  }

  before(async () => {
    sim = await startSim(['--ping-ms', '0']);
  });
  after(() => sim.stop());
  afterEach(async () => {
    for (const ws of open.splice(0)) ws.terminate();
    await until(async () => (await simState(sim)).ws_clients === 0, 'clients to go');
    await control(sim, 'reset');
  });

  const handshakes = [
    // Written out: the add-on offers this exact token.
    { name: 'only the event token', protocols: ['pelorin.events.v1'], accepted: true },
    { name: 'the event token among others', protocols: ['chat', EVENT_SUBPROTOCOL], accepted: true },
    { name: 'no subprotocol', protocols: [], status: 400 },
    { name: 'another token', protocols: ['pelorin.events.v2'], status: 400 },
    { name: 'the token in other case', protocols: ['PELORIN.EVENTS.V1'], status: 400 },
    { name: 'another path', protocols: [EVENT_SUBPROTOCOL], path: 'events', status: 404 },
  ];
  for (const h of handshakes) {
    it(`handshake with ${h.name}`, async () => {
      const result = await connect(sim.wsUrl + (h.path || ''), h.protocols);
      if (h.accepted) {
        open.push(result.ws);
        assert.equal(result.ws.protocol, EVENT_SUBPROTOCOL);
        const state = await simState(sim);
        assert.equal(state.ws_clients, 1);
        assert.equal(state.ws_connections, 1);
      } else {
        assert.equal(result.refused, h.status);
        const state = await simState(sim);
        assert.equal(state.ws_clients, 0);
        assert.equal(state.ws_connections, 0);
      }
    });
  }

  it('refuses connections while the control says so', async () => {
    await control(sim, 'ws-mode', { mode: 'refuse' });
    assert.equal((await connect(sim.wsUrl, [EVENT_SUBPROTOCOL])).refused, 503);
    await control(sim, 'ws-mode', { mode: 'accept' });
    await client();
  });

  it('pushes an event body to every client as one text message', async () => {
    const a = await client();
    const b = await client();
    const bodies = ['{"action":"contact_end"}', '{"action":"contact_end","error":""}', '["contact_end"]', '"contact_end"'];
    for (const body of bodies) {
      const got = [nextEvent(a, 'message'), nextEvent(b, 'message')];
      assert.deepEqual(await control(sim, 'event', body), { sent: 2 });
      for (const [data, isBinary] of await Promise.all(got)) {
        assert.equal(isBinary, false);
        assert.equal(data.toString('utf8'), body);
      }
    }
  });

  it('refuses an event that is not JSON and sends nothing', async () => {
    const ws = await client();
    const res = await fetch(`${sim.base}/sim/event`, { method: 'POST', body: 'contact_end' });
    assert.equal(res.status, 400);
    await control(sim, 'event', { action: 'marker' });
    await until(() => ws.inbox.length > 0, 'marker');
    assert.deepEqual(ws.inbox.map((m) => m.text), ['{"action":"marker"}']);
  });

  it('sends raw text verbatim and binary as binary', async () => {
    const ws = await client();
    assert.deepEqual(await control(sim, 'raw-text', 'contact_end'), { sent: 1 });
    assert.deepEqual(await control(sim, 'binary', '{"action":"contact_end"}'), { sent: 1 });
    await until(() => ws.inbox.length === 2, 'two messages');
    assert.deepEqual(ws.inbox, [
      { text: 'contact_end', isBinary: false },
      { text: '{"action":"contact_end"}', isBinary: true },
    ]);
  });

  it('pings with the given payload and records the pong', async () => {
    const ws = await client();
    const ping = nextEvent(ws, 'ping');
    assert.deepEqual(await control(sim, 'ping?payload=xyz-42'), { sent: 1 });
    assert.equal((await ping)[0].toString(), 'xyz-42');
    await until(async () => (await simState(sim)).pongs.includes('xyz-42'), 'pong');
    const res = await fetch(`${sim.base}/sim/ping?payload=${'p'.repeat(126)}`, { method: 'POST' });
    assert.equal(res.status, 400);
  });

  it('sends a close frame with an empty body and counts the answer', async () => {
    const ws = await client();
    const closed = nextEvent(ws, 'close');
    assert.deepEqual(await control(sim, 'close'), { sent: 1 });
    const [code] = await closed;
    assert.equal(code, 1005, 'close frame should carry no status code');
    const state = await until(async () => {
      const s = await simState(sim);
      return s.close_frames_received === 1 && s;
    }, 'the close answer');
    assert.deepEqual(state.close_frames, [{ code: 1005, reason: '' }]);
  });

  it('answers a close frame from the client with a close frame', async () => {
    const ws = await client();
    const closed = nextEvent(ws, 'close');
    ws.close();
    // Without the machine's answer ws would wait 30 s and then report 1006.
    const [code] = await closed;
    assert.equal(code, 1005);
    await until(async () => (await simState(sim)).close_frames_received === 1, 'close count');
  });

  it('drops the connection without a close frame', async () => {
    const ws = await client();
    const closed = nextEvent(ws, 'close');
    assert.deepEqual(await control(sim, 'drop'), { dropped: 1 });
    const [code] = await closed;
    assert.equal(code, 1006);
    const state = await simState(sim);
    assert.equal(state.close_frames_received, 0);
    assert.equal(state.ws_clients, 0);
  });
});

describe('periodic pings', () => {
  it('pings every --ping-ms with changing payloads, and not at all with 0', async () => {
    const fast = await startSim(['--ping-ms', '100']);
    const quiet = await startSim(['--ping-ms', '0']);
    const sockets = [];
    try {
      const { ws } = await connect(fast.wsUrl, [EVENT_SUBPROTOCOL]);
      const { ws: silent } = await connect(quiet.wsUrl, [EVENT_SUBPROTOCOL]);
      sockets.push(ws, silent);
      const payloads = [];
      let silentPings = 0;
      ws.on('ping', (d) => payloads.push(d.toString()));
      silent.on('ping', () => silentPings++);
      await until(() => payloads.length >= 3, 'three pings');
      assert.equal(new Set(payloads).size, payloads.length, 'ping payloads repeat');
      assert.ok(payloads.every((p) => p.length > 0 && p.length <= 125));
      await until(async () => (await simState(fast)).pongs.length >= 3, 'pongs recorded');
      assert.equal(silentPings, 0);
    } finally {
      sockets.forEach((s) => s.terminate());
      await Promise.all([fast.stop(), quiet.stop()]);
    }
  });
});
