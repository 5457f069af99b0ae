'use strict';

const http = require('http');
const { WebSocketServer, WebSocket } = require('ws');
const { Machine, InputError, STATUS_DOCS, STATUS_MODES, PINFO_MODES, isPlainObject } = require('./machine');
const { parseDateTime } = require('./history');
const { parseMultipart, boundaryOf, MultipartError } = require('./multipart');

// The only event-link subprotocol the machine speaks.
const EVENT_SUBPROTOCOL = 'pelorin.events.v1';

const API_PREFIX = '/api/v3/json/';
const BODY_LIMIT = 1024 * 1024;
// Past this a client is not worth draining; the socket is cut instead.
const DRAIN_LIMIT = 64 * 1024 * 1024;
const REQUEST_LOG_SIZE = 50;
const PONG_LOG_SIZE = 50;
const CALLBACK_RE = /^[A-Za-z_$][\w$.]*$/;
const TOKEN_RE = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;

function jsonText(value) {
  // Both separators are legal in JSON but end a line in older script engines.
  return JSON.stringify(value).replace(/\u2028/g, '\\u2028').replace(/\u2029/g, '\\u2029');
}

function sendJson(res, status, value, extraHeaders = {}) {
  const body = Buffer.from(jsonText(value));
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': body.length,
    ...extraHeaders,
  });
  res.end(body);
}

function readBody(req, limit) {
  return new Promise((resolve) => {
    const chunks = [];
    let bytes = 0;
    let done = false;
    const finish = (result) => {
      if (!done) {
        done = true;
        resolve(result);
      }
    };
    req.on('data', (chunk) => {
      bytes += chunk.length;
      if (bytes <= limit) chunks.push(chunk);
      else if (bytes > DRAIN_LIMIT) {
        req.destroy();
        finish({ aborted: true, body: Buffer.alloc(0), bytes, tooLarge: true });
      }
    });
    req.on('end', () => finish({ aborted: false, body: Buffer.concat(chunks), bytes, tooLarge: bytes > limit }));
    req.on('error', () => finish({ aborted: true, body: Buffer.concat(chunks), bytes, tooLarge: bytes > limit }));
    req.on('close', () => finish({ aborted: true, body: Buffer.concat(chunks), bytes, tooLarge: bytes > limit }));
  });
}

function parseJsonBody(buf) {
  try {
    return JSON.parse(buf.toString('utf8'));
  } catch (err) {
    throw new InputError(`body is not valid JSON: ${err.message}`);
  }
}

function offeredProtocols(header) {
  if (header === undefined) return [];
  const list = String(header)
    .split(',')
    .map((t) => t.trim());
  return list.every((t) => TOKEN_RE.test(t)) ? list : null;
}

function rejectUpgrade(socket, status, message) {
  const body = jsonText({ error: message });
  socket.on('error', () => {});
  if (!socket.writable) return socket.destroy();
  socket.once('finish', () => socket.destroy());
  socket.end(
    `HTTP/1.1 ${status} ${http.STATUS_CODES[status]}\r\n` +
      'Connection: close\r\n' +
      'Content-Type: application/json; charset=utf-8\r\n' +
      `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`,
  );
}

function pushCapped(list, item, size) {
  list.push(item);
  if (list.length > size) list.splice(0, list.length - size);
}

function createMachineSim({ pingMs = 5000, seed = 1, delayMs = 0, verbose = false, log = (line) => process.stderr.write(`${line}\n`) } = {}) {
  const machine = new Machine({ seed });
  const say = verbose ? log : () => {};

  const control = {
    httpMode: 'normal',
    wsMode: 'accept',
    requests: [],
    pongs: [],
    closeFrames: [],
    clientMessages: 0,
    wsConnections: 0,
    pingCounter: 0,
  };
  const hanging = new Set();
  // Answers held back by delayMs, so that close() need not wait for them.
  const delayed = new Set();

  function resetControl() {
    control.httpMode = 'normal';
    control.wsMode = 'accept';
    control.requests = [];
    control.pongs = [];
    control.closeFrames = [];
    control.clientMessages = 0;
    control.wsConnections = 0;
  }

  // ---- machine API --------------------------------------------------------

  function statusDoc(doc, payloadOf) {
    return () => {
      const mode = machine.statusModes[doc];
      switch (mode) {
        case 'not_found':
          return { status: 404, json: { payload: payloadOf() } };
        case 'no_payload':
          return { json: { result: 'ok' } };
        case 'invalid_payload':
          return { json: { payload: [payloadOf()] } };
        case 'no_pinfo': {
          const payload = payloadOf();
          delete payload.pinfo;
          return { json: { payload } };
        }
        case 'invalid_pinfo':
          return { json: { payload: { ...payloadOf(), pinfo: 'n/a' } } };
        case 'not_json':
          return { text: '<html><body><h1>Internal error</h1></body></html>\n', type: 'text/html; charset=utf-8' };
        case 'empty':
          return { text: '', type: 'application/json' };
        case 'no_answer':
          return { hang: true };
        default:
          return { json: { payload: payloadOf() } };
      }
    };
  }

  function rangeOf(query) {
    const bound = (name) => {
      const raw = query.get(name);
      if (raw === null || raw === '') return NaN;
      const ms = parseDateTime(raw);
      if (Number.isNaN(ms)) throw new InputError(`${name} is not a date-time like 2026-12-15T04:16:32.000`);
      return ms;
    };
    return [bound('start'), bound('stop')];
  }

  const listRoute = (kind) => ({ query }) => {
    const [start, stop] = rangeOf(query);
    return { json: { payload: machine.list(kind, start, stop) } };
  };

  const routes = new Map(Object.entries({
    'option/machine_io': { GET: () => ({ json: { value: machine.options.machine_io } }) },
    'query/help_about': { GET: () => ({ json: { payload: machine.helpAbout() } }) },
    'query/machine_info': { GET: () => ({ json: { payload: machine.machineInfo() } }) },
    'query/statistics_info': { GET: () => ({ json: { payload: machine.periodTotals() } }) },
    'query/statistics_jobs': { GET: listRoute('jobs') },
    'query/statistics_projects': { GET: listRoute('projects') },
    'query/statistics_sessions': { GET: listRoute('sessions') },
    'query/statistics_job_info': { GET: statusDoc('statistics_job_info', () => machine.currentJob()) },
    'query/statistics_project_info': { GET: statusDoc('statistics_project_info', () => machine.currentProject()) },
    'query/statistics_session_info': { GET: statusDoc('statistics_session_info', () => machine.currentSession()) },
    'query/machine_status': { GET: statusDoc('machine_status', () => machine.machineStatus()) },
    'action/job_fill_info': {
      POST: ({ headers, body }) => {
        const boundary = boundaryOf(headers['content-type']);
        if (!boundary) throw new InputError('expected multipart/form-data with a boundary');
        let parts;
        try {
          parts = parseMultipart(body, boundary);
        } catch (err) {
          if (err instanceof MultipartError) throw new InputError(`malformed form: ${err.message}`);
          throw err;
        }
        const field = parts.find((p) => p.name === 'js');
        if (!field) throw new InputError('form field js is missing');
        let record;
        try {
          record = JSON.parse(field.data.toString('utf8'));
        } catch (err) {
          throw new InputError(`form field js is not JSON: ${err.message}`);
        }
        const rowid = machine.fillJob(record);
        return { json: { result: 'ok', rowid } };
      },
    },
    'other/configs': { GET: () => ({ json: { ...machine.configs } }) },
    'other/options': {
      GET: () => ({ json: machine.allOptions() }),
      POST: ({ body }) => {
        const stored = machine.storeOptions(parseJsonBody(body));
        return { json: { result: 'ok', stored: stored.length } };
      },
    },
    'other/options_with': { POST: ({ body }) => ({ json: machine.optionsWith(parseJsonBody(body)) }) },
    // Answers the whole set: after a reset the configuration page shows it.
    'other/options_s': {
      POST: ({ body }) => {
        machine.storeOptions(parseJsonBody(body));
        return { json: machine.allOptions() };
      },
    },
  }));

  function deliver(res, result, callback) {
    if (result.hang) {
      // Holds the request open until the client gives up or the sim stops.
      hanging.add(res);
      res.on('close', () => hanging.delete(res));
      return;
    }
    const status = result.status || 200;
    if (result.json !== undefined) {
      if (callback) {
        const body = Buffer.from(`${callback}(${jsonText(result.json)});`);
        res.writeHead(status, { 'Content-Type': 'application/javascript; charset=utf-8', 'Content-Length': body.length });
        return res.end(body);
      }
      return sendJson(res, status, result.json, result.headers);
    }
    const body = Buffer.from(result.text);
    res.writeHead(status, { 'Content-Type': result.type, 'Content-Length': body.length });
    res.end(body);
  }

  async function handleApi(req, res, url) {
    if (control.httpMode === 'off') {
      recordRequest(req, Buffer.alloc(0), 0);
      req.socket.destroy();
      return;
    }
    const { body, bytes, tooLarge, aborted } = await readBody(req, BODY_LIMIT);
    recordRequest(req, body, bytes);
    if (aborted) return;
    // The state is read now; only the answer waits, as behind a machine busy with its work.
    const later = (send) => {
      if (delayMs <= 0) return send();
      const timer = setTimeout(() => {
        delayed.delete(timer);
        if (!res.destroyed) send();
      }, delayMs);
      delayed.add(timer);
    };
    if (tooLarge) return later(() => sendJson(res, 413, { error: `body larger than ${BODY_LIMIT} bytes` }));

    const cbParam = url.searchParams.get('callback');
    if (cbParam !== null && !CALLBACK_RE.test(cbParam)) {
      return later(() => sendJson(res, 400, { error: 'callback must be a plain script identifier' }));
    }
    const respond = (result) => later(() => deliver(res, result, cbParam));

    const path = url.pathname;
    const route = path.startsWith(API_PREFIX) ? routes.get(path.slice(API_PREFIX.length)) : undefined;
    if (!route) return respond({ status: 404, json: { error: 'no such endpoint', path } });
    const handler = Object.prototype.hasOwnProperty.call(route, req.method) ? route[req.method] : undefined;
    if (!handler) {
      return respond({
        status: 405,
        json: { error: `method ${req.method} not allowed`, allow: Object.keys(route) },
        headers: { Allow: Object.keys(route).join(', ') },
      });
    }
    let result;
    try {
      result = handler({ query: url.searchParams, headers: req.headers, body });
    } catch (err) {
      if (err instanceof InputError) return respond({ status: err.status, json: { error: err.message } });
      say(`handler error on ${path}: ${err && err.stack}`);
      return respond({ status: 500, json: { error: 'internal error' } });
    }
    respond(result);
  }

  function recordRequest(req, body, bytes) {
    pushCapped(
      control.requests,
      {
        at: new Date().toISOString(),
        method: req.method,
        url: req.url,
        http_version: req.httpVersion,
        headers: { ...req.headers },
        body: body.toString('utf8'),
        body_bytes: bytes,
      },
      REQUEST_LOG_SIZE,
    );
  }

  // ---- event link ---------------------------------------------------------

  const wss = new WebSocketServer({
    noServer: true,
    maxPayload: BODY_LIMIT,
    handleProtocols: (protocols) => (protocols.has(EVENT_SUBPROTOCOL) ? EVENT_SUBPROTOCOL : false),
  });

  function openClients() {
    return [...wss.clients].filter((ws) => ws.readyState === WebSocket.OPEN);
  }

  wss.on('connection', (ws, req) => {
    const peer = `${req.socket.remoteAddress}:${req.socket.remotePort}`;
    control.wsConnections += 1;
    say(`ws connected ${peer}`);
    ws.on('pong', (data) => pushCapped(control.pongs, data.toString('utf8'), PONG_LOG_SIZE));
    ws.on('message', () => {
      control.clientMessages += 1;
    });
    ws.on('error', (err) => say(`ws error ${peer}: ${err.message}`));
    ws.on('close', (code, reason) => {
      // 1006 is what ws reports when the socket ended with no close frame.
      if (code !== 1006) pushCapped(control.closeFrames, { code, reason: reason.toString('utf8') }, PONG_LOG_SIZE);
      say(`ws closed ${peer} code ${code}`);
    });
  });

  function onUpgrade(req, socket, head) {
    socket.on('error', () => {});
    const path = req.url.split('?')[0];
    if (path !== '/') return rejectUpgrade(socket, 404, 'events are served at /');
    if (control.wsMode === 'refuse') return rejectUpgrade(socket, 503, 'event link refused by control');
    const offered = offeredProtocols(req.headers['sec-websocket-protocol']);
    if (offered === null) return rejectUpgrade(socket, 400, 'malformed Sec-WebSocket-Protocol');
    if (!offered.includes(EVENT_SUBPROTOCOL)) {
      say(`ws refused: subprotocols offered ${JSON.stringify(offered)}`);
      return rejectUpgrade(socket, 400, `subprotocol ${EVENT_SUBPROTOCOL} required`);
    }
    wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req));
  }

  let pingTimer = null;
  if (pingMs > 0) {
    pingTimer = setInterval(() => {
      control.pingCounter += 1;
      const payload = `sim-${control.pingCounter}`;
      for (const ws of openClients()) ws.ping(payload);
    }, pingMs);
  }

  // ---- control interface --------------------------------------------------

  function eachClient(fn) {
    const clients = openClients();
    clients.forEach(fn);
    return clients.length;
  }

  function choice(body, key, allowed) {
    if (!isPlainObject(body)) throw new InputError('body must be a JSON object');
    const value = body[key];
    if (!allowed.includes(value)) throw new InputError(`${key} must be one of ${allowed.join(', ')}`);
    return value;
  }

  function controlPayload(url) {
    const payload = url.searchParams.get('payload');
    const text = payload === null ? 'sim' : payload;
    if (Buffer.byteLength(text) > 125) throw new InputError('control frame payload is limited to 125 bytes');
    return text;
  }

  const controlRoutes = new Map(Object.entries({
    'GET /sim/state': () => ({
      ws_clients: openClients().length,
      ws_connections: control.wsConnections,
      ws_mode: control.wsMode,
      http_mode: control.httpMode,
      pongs: control.pongs,
      close_frames_received: control.closeFrames.length,
      close_frames: control.closeFrames,
      client_messages: control.clientMessages,
      status_modes: { ...machine.statusModes },
      model: machine.model,
      configs: { ...machine.configs },
      requests: control.requests,
    }),
    'POST /sim/event': ({ body }) => {
      parseJsonBody(body);
      const text = body.toString('utf8');
      return { sent: eachClient((ws) => ws.send(text)) };
    },
    // Bytes go out unchecked, so a test can also send text that is not UTF-8.
    'POST /sim/raw-text': ({ body }) => ({ sent: eachClient((ws) => ws.send(body, { binary: false })) }),
    'POST /sim/binary': ({ body }) => ({ sent: eachClient((ws) => ws.send(body, { binary: true })) }),
    'POST /sim/ping': ({ url }) => {
      const payload = controlPayload(url);
      return { sent: eachClient((ws) => ws.ping(payload)) };
    },
    'POST /sim/pong': ({ url }) => {
      const payload = controlPayload(url);
      return { sent: eachClient((ws) => ws.pong(payload)) };
    },
    'POST /sim/close': ({ url }) => {
      const codeText = url.searchParams.get('code');
      const reason = url.searchParams.get('reason') || '';
      // Without a code the frame has an empty body.
      const code = codeText === null ? undefined : Number(codeText);
      if (code !== undefined && !(Number.isInteger(code) && code >= 1000 && code <= 4999)) {
        throw new InputError('code must be a close code between 1000 and 4999');
      }
      if (code === undefined && reason) throw new InputError('a reason needs a code');
      return { sent: eachClient((ws) => ws.close(code, reason || undefined)) };
    },
    'POST /sim/drop': () => {
      const clients = [...wss.clients];
      clients.forEach((ws) => ws.terminate());
      return { dropped: clients.length };
    },
    'POST /sim/status': ({ body }) => {
      const req = parseJsonBody(body);
      const doc = choice(req, 'doc', STATUS_DOCS);
      const mode = choice(req, 'mode', STATUS_MODES);
      if (PINFO_MODES.includes(mode) && doc !== 'statistics_project_info') {
        throw new InputError(`${mode} applies to statistics_project_info only`);
      }
      machine.statusModes[doc] = mode;
      return { doc, mode };
    },
    'POST /sim/reset': () => {
      machine.reset();
      resetControl();
      return { reset: true };
    },
    'POST /sim/configs': ({ body }) => {
      machine.setConfigs(parseJsonBody(body));
      return { ...machine.configs };
    },
    'POST /sim/model': ({ body }) => {
      const req = parseJsonBody(body);
      if (!isPlainObject(req) || !('model' in req)) throw new InputError('body must be {"model": "..."}');
      machine.setModel(req.model);
      return { model: machine.model };
    },
    'POST /sim/job': ({ body }) => machine.updateJob(parseJsonBody(body)),
    'POST /sim/http-mode': ({ body }) => {
      control.httpMode = choice(parseJsonBody(body), 'mode', ['normal', 'off']);
      return { mode: control.httpMode };
    },
    'POST /sim/ws-mode': ({ body }) => {
      control.wsMode = choice(parseJsonBody(body), 'mode', ['accept', 'refuse']);
      return { mode: control.wsMode };
    },
  }));

  async function handleControl(req, res, url) {
    const { body, tooLarge, aborted } = await readBody(req, BODY_LIMIT);
    if (aborted) return;
    if (tooLarge) return sendJson(res, 413, { error: `body larger than ${BODY_LIMIT} bytes` });
    const handler = controlRoutes.get(`${req.method} ${url.pathname}`);
    if (!handler) {
      const known = [...controlRoutes.keys()].some((k) => k.endsWith(` ${url.pathname}`));
      return sendJson(res, known ? 405 : 404, { error: known ? 'wrong method' : 'no such control', path: url.pathname });
    }
    try {
      sendJson(res, 200, handler({ url, body }));
    } catch (err) {
      if (err instanceof InputError) return sendJson(res, err.status, { error: err.message });
      say(`control error on ${url.pathname}: ${err && err.stack}`);
      sendJson(res, 500, { error: 'internal error' });
    }
  }

  // ---- HTTP server --------------------------------------------------------

  const server = http.createServer((req, res) => {
    let url;
    try {
      url = new URL(req.url, 'http://machine.invalid');
    } catch {
      return sendJson(res, 400, { error: 'bad request target' });
    }
    say(`${req.method} ${req.url}`);
    let work;
    if (url.pathname.startsWith('/api/')) work = handleApi(req, res, url);
    else if (url.pathname.startsWith('/sim/')) work = handleControl(req, res, url);
    else if (url.pathname === '/' && req.method === 'GET') {
      return sendJson(res, 200, {
        name: 'machine-sim',
        api: API_PREFIX,
        control: '/sim/',
        events: { path: '/', subprotocol: EVENT_SUBPROTOCOL },
      });
    } else return sendJson(res, 404, { error: 'not found', path: url.pathname });
    work.catch((err) => {
      say(`request failed: ${err && err.stack}`);
      if (!res.headersSent) sendJson(res, 500, { error: 'internal error' });
      else res.destroy();
    });
  });
  server.on('upgrade', onUpgrade);
  server.on('clientError', (err, socket) => {
    if (socket.writable) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n');
    else socket.destroy();
  });

  function listen(port = 8081, host = '127.0.0.1') {
    return new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(port, host, () => {
        server.off('error', reject);
        resolve(server.address().port);
      });
    });
  }

  function close() {
    if (pingTimer) clearInterval(pingTimer);
    for (const ws of wss.clients) ws.terminate();
    for (const res of hanging) res.destroy();
    for (const timer of delayed) clearTimeout(timer);
    delayed.clear();
    wss.close();
    return new Promise((resolve) => {
      server.close(() => resolve());
      if (server.closeAllConnections) server.closeAllConnections();
    });
  }

  return { listen, close, server, machine };
}

module.exports = { createMachineSim, EVENT_SUBPROTOCOL, API_PREFIX, BODY_LIMIT };
