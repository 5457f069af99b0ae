// Shared pieces of the browser tests: the simulated machine on a free port, the real
// program on its fixed port 8082 with a throw-away HOME pointed at that machine, and a
// real browser driven by puppeteer-core: Debian's Chromium over CDP, or with
// E2E_ENGINE=firefox Debian's Firefox ESR over WebDriver BiDi, one API for both. Every
// wait is bounded, every process we start is ended by us (or killed when the test
// process goes away), and the browser may reach 127.0.0.1 only.
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, beforeEach } from 'node:test';
import puppeteer, { Puppeteer } from 'puppeteer-core';

const HERE = dirname(fileURLToPath(import.meta.url));
export const REPO = resolve(HERE, '..', '..');
export const PELORIN_BIN = process.env.PELORIN_BIN || join(REPO, 'build', 'pelorin');
export const CHROMIUM_BIN = process.env.CHROMIUM_BIN || '/usr/bin/chromium';
export const FIREFOX_BIN = process.env.FIREFOX_BIN || '/usr/bin/firefox-esr';
export const SIM_SCRIPT = join(REPO, 'tools', 'machine-sim', 'sim.js');

// The browser engine of this run: 'chromium' (the default) or 'firefox'. A test that
// cannot run in one engine skips itself there, saying why.
export const ENGINE = process.env.E2E_ENGINE || 'chromium';
if (!['chromium', 'firefox'].includes(ENGINE)) throw new Error(`E2E_ENGINE must be chromium or firefox, not ${ENGINE}`);
const ENGINE_NAME = ENGINE === 'firefox' ? 'Firefox' : 'Chromium';

// The program's port is fixed, so test files that start it must run one at a time.
export const PELORIN_PORT = 8082;
export const ORIGIN = `http://127.0.0.1:${PELORIN_PORT}`;
export const API = '/api/v3/json/';

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Firefox sends whatever it asks for itself (not the pages: request interception holds
// those) through a proxy on a loopback port nobody serves; loopback is never proxied.
const FIREFOX_PREFS = {
  'network.proxy.type': 1,
  'network.proxy.http': '127.0.0.1',
  'network.proxy.http_port': 9,
  'network.proxy.share_proxy_settings': true,
  'network.proxy.no_proxies_on': '',
  'network.dns.disablePrefetch': true,
  'network.prefetch-next': false,
};

// The window every page opens in, in both engines: the size the tests were written for.
export const WINDOW = { width: 1280, height: 720 };

// Selector forms puppeteer has no word for, as its own custom query handlers, so they
// work wherever it takes a selector (page.locator, waitForSelector, $$eval). Each
// applies to the elements matched so far:
//   button::-p-exact(Go)          whose whole text, blanks squeezed, is "Go"
//   li::-p-contains(Pick Gap:)    whose text, blanks squeezed, holds "Pick Gap:"
//   #tray::-p-nth(1 .editable)    the .editable inside #tray at index 1 (from 0)
// Alone at the start of a selector they apply to the document.
Puppeteer.registerCustomQueryHandler('exact', {
  queryAll: (node, text) => ((node.textContent || '').replace(/\s+/g, ' ').trim() === text ? [node] : []),
});
Puppeteer.registerCustomQueryHandler('contains', {
  queryAll: (node, text) => ((node.textContent || '').replace(/\s+/g, ' ').trim().includes(text) ? [node] : []),
});
Puppeteer.registerCustomQueryHandler('nth', {
  queryAll: (node, arg) => {
    const [, index, css] = /^(\d+)\s+([\s\S]+)$/.exec(arg) || [];
    if (css === undefined) throw new Error(`::-p-nth(${arg}): give an index and a CSS selector`);
    const found = node.querySelectorAll(css)[Number(index)];
    return found ? [found] : [];
  },
});

// What the program's language choice sees: Chinese or English by the weights of their tags, the earlier on a tie.
export const LANGUAGES = {
  en: { locale: 'en-US', acceptLanguage: 'en-US,en;q=0.9' },
  zh: { locale: 'zh-CN', acceptLanguage: 'zh-CN,zh;q=0.9' },
};

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls fn until it returns something truthy; throws with the message (or fn's last
// result) once timeoutMs is over. fn may be async.
export async function until(fn, { timeoutMs = 5000, intervalMs = 50, message } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() >= deadline) {
      throw new Error(`${message || 'condition not met'} within ${timeoutMs} ms (last: ${JSON.stringify(last)})`);
    }
    await sleep(intervalMs);
  }
}

// --- child processes ---------------------------------------------------------------

// A crashed or timed-out test must not leave the program holding port 8082 for the
// next file, so anything still running when this process exits is killed.
const live = new Set();
const scratch = new Set(); // temporary folders to remove if no one else does
process.on('exit', () => {
  for (const child of live) {
    try {
      child.kill('SIGKILL');
    } catch {
      // already gone
    }
  }
  for (const dir of scratch) {
    try {
      rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 50 });
    } catch (e) {
      console.error(`e2e: could not remove ${dir}: ${e.code || e.message}`);
    }
  }
});

function scratchDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  scratch.add(dir);
  return dir;
}

// A browser's helper processes can outlive its main one and still write into
// its profile: the removal tries again meanwhile (ENOTEMPTY, EBUSY), and a
// profile still being written when it gives up (a killed browser on a loaded
// machine) is left for the removal at the end of the run. It runs in the
// browser's exit handler, where a throw would fail whichever test is running.
function removeScratch(dir) {
  try {
    rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 50 });
    scratch.delete(dir);
  } catch {
    // still in `scratch`
  }
}

// Last line of defence against a hang the per-test time limits don't reach (a page
// script spinning inside page.evaluate, say): the whole test file gives up.
const FILE_DEADLINE_MS = Number(process.env.E2E_FILE_DEADLINE_MS) || 150000;
setTimeout(() => {
  console.error(`e2e: ${process.argv[1] || 'test file'} still running after ${FILE_DEADLINE_MS} ms; giving up`);
  process.exit(1);
}, FILE_DEADLINE_MS).unref();

// Keeps the tail of a child's output: enough to explain a failure, bounded in memory.
function outputTail(limit = 64 * 1024) {
  let text = '';
  return {
    add(chunk) {
      text += chunk;
      if (text.length > limit) text = text.slice(text.length - limit);
    },
    get text() {
      return text;
    },
  };
}

function track(child) {
  live.add(child);
  const exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
  exited.then(() => live.delete(child));
  // The child must not keep a test file alive when its after-hook never ran.
  child.unref();
  child.stdout.unref?.();
  child.stderr.unref?.();
  return exited;
}

async function endChild(child, exited, { graceMs = 5000, what }) {
  // A child that never started has no exit to wait for.
  if (child.pid === undefined) return { code: null, signal: null };
  if (child.exitCode !== null || child.signalCode !== null) return exited;
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), graceMs);
  const result = await exited;
  clearTimeout(timer);
  if (result.signal === 'SIGKILL') throw new Error(`${what} did not stop within ${graceMs} ms of SIGTERM`);
  return result;
}

async function fetchWithin(url, init = {}, timeoutMs = 5000) {
  return fetch(url, { redirect: 'manual', ...init, signal: AbortSignal.timeout(timeoutMs) });
}

// --- the simulated machine ---------------------------------------------------------

// Starts tools/machine-sim on a free loopback port. Returns the port, its base URL and
// helpers for its control interface (/sim/...) and its own API, which tests use to
// learn what the machine holds, so expectations follow the machine, not a copy of it.
// port: a given one (to bring a stopped machine back at its old address); 0 picks one.
export async function startSim({ args = [], port: wanted = 0, timeoutMs = 10000 } = {}) {
  const child = spawn(process.execPath, [SIM_SCRIPT, '--port', String(wanted), '--host', '127.0.0.1', ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const out = outputTail();
  const err = outputTail();
  child.stdout.setEncoding('utf8').on('data', (d) => out.add(d));
  child.stderr.setEncoding('utf8').on('data', (d) => err.add(d));
  const exited = track(child);

  const port = await new Promise((resolvePort, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`machine-sim did not start within ${timeoutMs} ms; stderr: ${err.text}`));
    }, timeoutMs);
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`machine-sim exited (${code ?? signal}) before listening; stderr: ${err.text}`));
    });
    child.stdout.on('data', () => {
      const m = /^machine-sim listening on (\d+)$/m.exec(out.text);
      if (!m) return;
      clearTimeout(timer);
      resolvePort(Number(m[1]));
    });
  });

  const base = `http://127.0.0.1:${port}`;
  const sim = {
    port,
    base,
    output: () => out.text + err.text,
    // POST /sim/<route>; answers the parsed JSON, throws on a non-2xx status.
    async control(route, body) {
      const res = await fetchWithin(`${base}/sim/${route}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: body === undefined ? undefined : typeof body === 'string' ? body : JSON.stringify(body),
      });
      const text = await res.text();
      if (!res.ok) throw new Error(`/sim/${route} answered ${res.status}: ${text}`);
      return JSON.parse(text);
    },
    async state() {
      const res = await fetchWithin(`${base}/sim/state`);
      return res.json();
    },
    // Straight to the machine, bypassing the program: GET, or POST with a JSON body.
    async api(path, body) {
      const init =
        body === undefined
          ? {}
          : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
      const res = await fetchWithin(`${base}${API}${path}`, init);
      const text = await res.text();
      if (!res.ok) throw new Error(`machine ${path} answered ${res.status}: ${text}`);
      return JSON.parse(text);
    },
    setHttpMode: (mode) => sim.control('http-mode', { mode }),
    reset: () => sim.control('reset'),
    get running() {
      return child.exitCode === null && child.signalCode === null;
    },
    stop: () => endChild(child, exited, { what: 'machine-sim' }),
  };
  return sim;
}

// --- the program ---------------------------------------------------------------------

async function portTaken(port) {
  return new Promise((r) => {
    const probe = net.createServer();
    probe.once('error', () => r(true));
    probe.listen({ port, host: '0.0.0.0', exclusive: true }, () => probe.close(() => r(false)));
  });
}

// Starts a program; fails with the reason when it can't be run (missing: build it).
async function spawnProgram(file, args, options) {
  const child = spawn(file, args, options);
  const error = await new Promise((r) => {
    child.once('spawn', () => r(null));
    child.once('error', r);
  });
  if (error) throw new Error(`can't run ${file} (${error.code}); build it: cmake --build build -j2`);
  return child;
}

// Starts build/pelorin with a fresh HOME (so a fresh jobs.db) and, given machinePort,
// stores 127.0.0.1:machinePort as the machine's address through the settings form.
// assetDir: serve the pages from that folder (<assetDir>/en/..., <assetDir>/zh_cn/...)
// instead of the built-in bundle. Waits for port 8082 to be free first, because
// another run (a developer's scripts/run.sh, say) may still hold it.
export async function startPelorin({ machinePort, assetDir, portWaitMs = 20000, timeoutMs = 10000 } = {}) {
  await until(async () => !(await portTaken(PELORIN_PORT)), {
    timeoutMs: portWaitMs,
    intervalMs: 250,
    message: `port ${PELORIN_PORT} is held by another program; it did not become free`,
  });

  const home = scratchDir('pelorin-e2e-home-');
  let child;
  try {
    child = await spawnProgram(PELORIN_BIN, assetDir ? [assetDir] : [], {
      cwd: home,
      env: { ...process.env, HOME: home },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
  } catch (error) {
    removeScratch(home);
    throw error;
  }
  const out = outputTail();
  child.stdout.setEncoding('utf8').on('data', (d) => out.add(d));
  child.stderr.setEncoding('utf8').on('data', (d) => out.add(d));
  const exited = track(child);

  const pelorin = {
    home,
    origin: ORIGIN,
    output: () => out.text,
    get running() {
      return child.exitCode === null && child.signalCode === null;
    },
    // SIGTERM is the program's orderly stop; anything but exit status 0 is a fault.
    async stop() {
      try {
        const { code, signal } = await endChild(child, exited, { what: 'pelorin' });
        if (code !== 0) throw new Error(`pelorin exited with ${code ?? signal}; output tail:\n${out.text.slice(-2000)}`);
      } finally {
        removeScratch(home);
      }
    },
  };

  try {
    await until(
      async () => {
        if (!pelorin.running) throw new Error(`pelorin exited early; output:\n${out.text}`);
        // The server thread reports a failed bind on its own and the process stays up.
        if (/^server: /m.test(out.text)) throw new Error(`pelorin's server did not start:\n${out.text}`);
        try {
          const res = await fetchWithin(`${ORIGIN}/`, {}, 1000);
          await res.arrayBuffer();
          return res.status === 303;
        } catch {
          return false;
        }
      },
      { timeoutMs, intervalMs: 100, message: `pelorin did not answer on ${ORIGIN}/` },
    );
    if (machinePort !== undefined) await pointAtMachine(machinePort);
  } catch (error) {
    await pelorin.stop().catch(() => {});
    throw error;
  }
  return pelorin;
}

// Stores the machine's address through the settings form, then reads it back: the read
// also proves that the program answering on 8082 is ours, with our HOME.
export async function pointAtMachine(port, host = '127.0.0.1') {
  const res = await fetchWithin(`${ORIGIN}/settings`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
    body: `bot_host=${encodeURIComponent(host)}&bot_port=${port}`,
  });
  await res.arrayBuffer();
  if (res.status !== 303) throw new Error(`POST /settings answered ${res.status}, not 303`);
  const page = await (await fetchWithin(`${ORIGIN}/settings`)).text();
  if (!page.includes(`using: ${host}:${port}<`)) {
    throw new Error(`the program on ${PELORIN_PORT} does not use ${host}:${port}: ${page.slice(0, 300)}`);
  }
}

// --- the browser ---------------------------------------------------------------------

// Why a browser went away before we closed it; every later page of it fails with this.
const goneWhy = new WeakMap();

// A headless browser of this run's engine on a fresh profile folder of ours (removed
// when the browser ends, or when this process does), answering puppeteer's Browser.
// One that goes away before it is closed says so at once, with how it ended and its
// last output.
export async function launchBrowser({ timeoutMs = 30000 } = {}) {
  const profile = scratchDir(`pelorin-e2e-${ENGINE}-`);
  const options = {
    headless: true,
    timeout: timeoutMs,
    // a browser call that never answers fails after a minute, well before the file deadline
    protocolTimeout: 60000,
    userDataDir: profile,
    defaultViewport: WINDOW,
  };
  let browser;
  try {
    browser = await puppeteer.launch(
      ENGINE === 'firefox'
        ? { ...options, browser: 'firefox', executablePath: FIREFOX_BIN, protocol: 'webDriverBiDi', extraPrefsFirefox: FIREFOX_PREFS }
        : { ...options, browser: 'chrome', executablePath: CHROMIUM_BIN, args: CHROMIUM_ARGS },
    );
  } catch (error) {
    removeScratch(profile);
    throw error;
  }
  const proc = browser.process();
  const log = outputTail(16 * 1024);
  for (const stream of [proc.stdout, proc.stderr]) stream?.setEncoding('utf8').on('data', (d) => log.add(d));
  live.add(proc);
  let ended = null;
  const exited = new Promise((r) => {
    proc.once('exit', (code, signal) => {
      ended = { code, signal };
      live.delete(proc);
      removeScratch(profile);
      r();
    });
  });

  let closing = false;
  const close = browser.close.bind(browser);
  browser.close = async () => {
    closing = true;
    await close().catch(() => {});
    if (!ended) proc.kill('SIGKILL');
    await exited;
  };
  browser.on('disconnected', () => {
    if (closing) return;
    goneWhy.set(browser, `${ENGINE_NAME} went away in the middle of the run`);
    setTimeout(() => {
      const how = ended ? `exit code ${ended.code}, signal ${ended.signal}` : 'its process still ran; the connection dropped';
      const why = `${ENGINE_NAME} went away in the middle of the run (${how}); its last output:\n${log.text.split('\n').slice(-25).join('\n')}`;
      goneWhy.set(browser, why);
      console.error(`e2e: ${why}`);
    }, 500).unref();
  });
  return browser;
}

const isLoopback = (url) => {
  try {
    const { protocol, hostname } = new URL(url);
    if (protocol === 'data:' || protocol === 'about:' || protocol === 'blob:') return true;
    return hostname === '127.0.0.1' || hostname === 'localhost' || hostname === '[::1]';
  } catch {
    return false;
  }
};

// Interception priority of the block on requests off this machine: above anything a
// test's own request handler may choose, so none of them lets such a request out.
const BLOCK_PRIORITY = Number.MAX_SAFE_INTEGER;

// The language scripts see (navigator.language, Intl). Puppeteer has no call of its own
// for it: each protocol's command, through puppeteer's session with the browser.
async function setLocale(browser, context, page, locale) {
  if (ENGINE === 'firefox') {
    await browser.connection.send('emulation.setLocaleOverride', { locale, userContexts: [context.id] });
  } else {
    const session = await page.createCDPSession();
    await session.send('Emulation.setLocaleOverride', { locale });
    // Chromium takes navigator.language from the user agent's language list.
    await session.send('Emulation.setUserAgentOverride', { userAgent: await browser.userAgent(), acceptLanguage: locale });
  }
}

// Opens path (on the program's origin unless absolute) in a new browser context of its
// own, with the given language: 'en', 'zh', or { locale, acceptLanguage }. Answers a view:
//   page, context        puppeteer's Page and BrowserContext
//   dialogs              [{ type, message }] of every alert/confirm/prompt, accepted
//   consoleMessages      ['type: text'] from the page's console
//   pageErrors           uncaught exceptions in the page
//   requests             ['METHOD url'] the page sent (loopback only)
//   blocked              URLs off this machine; aborted before they leave
//   close()
// Request interception is on, in puppeteer's cooperative mode: the view lets every
// loopback request go at priority 0, so a test's own request handler (page.on('request'))
// can hold one by returning a promise, or abort it at priority 0.
export async function openPage(browser, path, { lang = 'en', timeoutMs = 10000, waitUntil = 'load' } = {}) {
  if (goneWhy.has(browser)) throw new Error(goneWhy.get(browser));
  const language = typeof lang === 'string' ? LANGUAGES[lang] : lang;
  if (!language) throw new Error(`unknown language ${lang}`);
  const context = await browser.createBrowserContext();
  try {
    const view = await viewIn(browser, context, path, language, { timeoutMs, waitUntil });
    view.close = () => context.close();
    return view;
  } catch (error) {
    await context.close().catch(() => {});
    throw error;
  }
}

// Another tab in the browser context of `view` (so on the same HTTP connections as it,
// which the browser allows only a few of per host), opened as openPage opens one, in the
// view's language. Its close() closes the tab; the view's close() closes them all.
export async function openTab(view, path, { timeoutMs = 10000, waitUntil = 'load' } = {}) {
  const tab = await viewIn(view.browser, view.context, path, view.language, { timeoutMs, waitUntil });
  tab.close = () => tab.page.close();
  return tab;
}

async function viewIn(browser, context, path, language, { timeoutMs, waitUntil }) {
  const view = { dialogs: [], consoleMessages: [], pageErrors: [], requests: [], blocked: [], browser, context, language };
  const page = await context.newPage();
  view.page = page;
  page.setDefaultTimeout(timeoutMs);
  page.setDefaultNavigationTimeout(timeoutMs);
  await setLocale(browser, context, page, language.locale);
  await page.setExtraHTTPHeaders({ 'Accept-Language': language.acceptLanguage });
  page.on('dialog', (dialog) => {
    view.dialogs.push({ type: dialog.type(), message: dialog.message() });
    dialog.accept().catch(() => {});
  });
  // One word for a warning in both engines (BiDi says "warn", CDP "warning").
  page.on('console', (msg) => view.consoleMessages.push(`${msg.type() === 'warn' ? 'warning' : msg.type()}: ${msg.text()}`));
  page.on('pageerror', (error) => view.pageErrors.push(String(error && error.message)));
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    const url = request.url();
    if (!isLoopback(url)) {
      view.blocked.push(url);
      return request.abort('blockedbyclient', BLOCK_PRIORITY);
    }
    view.requests.push(`${request.method()} ${url}`);
    return request.continue(request.continueRequestOverrides(), 0);
  });
  const url = /^https?:/.test(path) ? path : ORIGIN + path;
  await page.goto(url, { waitUntil, timeout: timeoutMs });
  return view;
}

// The text of the first element matching selector: 'text' (textContent, blanks kept)
// or 'inner' (innerText, as laid out on screen). null while there is no such element.
export async function textOf(page, selector, kind = 'text') {
  return page.evaluate(
    ([sel, k]) => {
      const el = document.querySelector(sel);
      if (!el) return null;
      return k === 'inner' ? el.innerText : el.textContent;
    },
    [selector, kind],
  );
}

// Waits until the element's text equals expected (or expected(text) is true) and
// answers the text; on time-out answers the last text seen, for assert to show.
export async function settledText(page, selector, expected, { kind = 'text', timeoutMs = 5000 } = {}) {
  const matches = typeof expected === 'function' ? expected : (t) => t === expected;
  let last = null;
  try {
    await until(
      async () => {
        last = await textOf(page, selector, kind);
        return last !== null && matches(last);
      },
      { timeoutMs },
    );
  } catch {
    // the caller's assertion reports the difference
  }
  return last;
}

// Waits for two painted frames and the tasks queued after them. Preact runs effects
// after a paint, so a widget that mirrors its page's value may still change once after
// a key press; reading before that would see a state no one looks at for long.
export async function afterPaint(page) {
  await page.evaluate(
    () =>
      new Promise((done) => {
        const frame = (then) => requestAnimationFrame(() => setTimeout(then, 0));
        frame(() => frame(done));
        setTimeout(done, 1000); // a page that paints no frames (hidden) must not stall us
      }),
  );
}

// Texts of every element matching selector, in document order.
export async function textsOf(page, selector, kind = 'text') {
  return page.$$eval(selector, (els, k) => els.map((el) => (k === 'inner' ? el.innerText : el.textContent)), kind);
}

// How many elements match selector now (none waited for).
export async function countOf(page, selector) {
  return page.$$eval(selector, (els) => els.length);
}

// Waits for the count-th dialog of a view (1-based) and answers the dialog messages.
export async function dialogsAfter(view, count = 1, { timeoutMs = 5000 } = {}) {
  await until(() => view.dialogs.length >= count, { timeoutMs, message: `no ${count}. dialog` });
  return view.dialogs.map((d) => d.message);
}

// Holds the page's requests whose URL matches pattern (a RegExp) until release() lets
// them go; held lists their paths in the order they went out. Puppeteer waits for the
// promise a request handler returns before it lets the request go.
export function holdRequests(page, pattern) {
  let release;
  const gate = new Promise((r) => {
    release = r;
  });
  const held = [];
  page.on('request', async (request) => {
    if (!pattern.test(request.url())) return;
    held.push(new URL(request.url()).pathname);
    await gate;
  });
  return { held, release };
}

// --- pages built for a test ----------------------------------------------------------

// Bundles test-only pages the way the dashboard bundles its own (esbuild from
// dashboard/node_modules, one classic script per page, Preact resolved from the
// dashboard so shared code and page share one copy) into a fresh asset folder that
// the program can serve: <dir>/en/<name>.html + <name>.js, and the same in zh_cn.
// pages: { name: { entry: absolute path, title?: string, body?: extra HTML before
// the script } }. Answers the folder; remove it with rmSync when done.
export async function buildAssetDir(pages, { folders = ['en', 'zh_cn'] } = {}) {
  const requireFromDashboard = createRequire(join(REPO, 'dashboard', 'package.json'));
  let esbuild;
  try {
    esbuild = requireFromDashboard('esbuild');
  } catch (error) {
    throw new Error(`esbuild is not installed in dashboard/ (npm ci --prefix dashboard): ${error.message}`);
  }
  const dir = scratchDir('pelorin-e2e-assets-');
  try {
    for (const [name, { entry, title = '', body = '' }] of Object.entries(pages)) {
      const result = await esbuild.build({
        entryPoints: [entry],
        bundle: true,
        write: false,
        format: 'iife',
        target: 'es2017',
        platform: 'browser',
        jsx: 'automatic',
        jsxImportSource: 'preact',
        nodePaths: [join(REPO, 'dashboard', 'node_modules')],
        logLevel: 'silent',
      });
      const html =
        '<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="UTF-8">\n' +
        `<title>${title}</title>\n</head>\n<body>\n${body}<div id="root"></div>\n` +
        `<script src="./${name}.js"></script>\n</body>\n</html>\n`;
      for (const folder of folders) {
        mkdirSync(join(dir, folder), { recursive: true });
        writeFileSync(join(dir, folder, `${name}.html`), html);
        writeFileSync(join(dir, folder, `${name}.js`), result.outputFiles[0].contents);
      }
    }
  } catch (error) {
    removeScratch(dir);
    throw error;
  }
  return dir;
}

// --- everything at once --------------------------------------------------------------

// The usual set-up of a test file: machine, program pointed at it, one browser.
// stop() ends all three in reverse order and fails when the program did not exit 0.
export async function startStack({ assetDir, simArgs } = {}) {
  const stack = { sim: null, pelorin: null, browser: null };
  stack.stop = async () => {
    const errors = [];
    if (stack.browser) await stack.browser.close().catch((e) => errors.push(e));
    if (stack.pelorin) await stack.pelorin.stop().catch((e) => errors.push(e));
    if (stack.sim) await stack.sim.stop().catch((e) => errors.push(e));
    if (errors.length) throw errors[0];
  };
  stack.open = (path, options) => openPage(stack.browser, path, options);
  try {
    stack.sim = await startSim({ args: simArgs });
    stack.pelorin = await startPelorin({ machinePort: stack.sim.port, assetDir });
    stack.browser = await launchBrowser();
  } catch (error) {
    await stack.stop().catch(() => {});
    throw error;
  }
  return stack;
}

// startStack for the enclosing describe(): up before its first test, down after
// its last; with `resetEach`, every test begins with the simulator's state and
// request log reset. The object returned is the stack once it is up.
export function useStack({ resetEach = false, ...options } = {}) {
  const stack = {};
  before(async () => {
    Object.assign(stack, await startStack(options));
  });
  after(async () => {
    await stack.stop?.();
  });
  if (resetEach) {
    beforeEach(async () => {
      await stack.sim.reset();
    });
  }
  return stack;
}
