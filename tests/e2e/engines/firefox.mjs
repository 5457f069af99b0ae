// Debian's Firefox ESR, driven through WebDriver BiDi by puppeteer-core, dressed in the
// part of Playwright's API that the browser tests use: pages, locators with Playwright's
// selector forms (`:text-is("…")`, `>> nth=N`, `hasText`), actions that wait until
// their element can take them, routes, and Playwright's event objects. Only what the
// tests call is here; anything else is missing on purpose, so a test that needs more
// fails loudly instead of doing something else in one engine.
import puppeteer from 'puppeteer-core';

export const FIREFOX_BIN = process.env.FIREFOX_BIN || '/usr/bin/firefox-esr';

// Nothing leaves this machine: every request that Firefox would send through a proxy
// goes to a loopback port nobody serves (loopback itself is never proxied), so an
// address off the machine fails at once, as Chromium's blocking route makes it fail.
const PREFS = {
  'network.proxy.type': 1,
  'network.proxy.http': '127.0.0.1',
  'network.proxy.http_port': 9,
  'network.proxy.share_proxy_settings': true,
  'network.proxy.no_proxies_on': '',
  'network.dns.disablePrefetch': true,
  'network.prefetch-next': false,
};

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Keeps the tail of the browser's output, to explain its going away.
function outputTail(limit = 16 * 1024) {
  let text = '';
  return {
    add(chunk) {
      text += String(chunk);
      if (text.length > limit) text = text.slice(text.length - limit);
    },
    get text() {
      return text;
    },
  };
}

// A headless Firefox on the profile folder given (an empty one; the caller removes it).
// Answers an object with close() and `gone` as the Chromium browser of the harness has.
export async function launchBrowser({ timeoutMs = 30000, profile }) {
  const pp = await puppeteer.launch({
    browser: 'firefox',
    executablePath: FIREFOX_BIN,
    headless: true,
    timeout: timeoutMs,
    userDataDir: profile,
    extraPrefsFirefox: PREFS,
  });
  const proc = pp.process();
  const log = outputTail();
  for (const stream of [proc?.stdout, proc?.stderr]) stream?.on('data', (d) => log.add(d));
  let ended = null;
  proc?.on('exit', (code, signal) => {
    ended = { code, signal };
  });
  let closing = false;
  const browser = {
    pp,
    gone: null,
    async close() {
      closing = true;
      await pp.close().catch(() => {});
    },
  };
  pp.on('disconnected', () => {
    if (closing) return;
    browser.gone = 'Firefox went away in the middle of the run';
    setTimeout(() => {
      const how = ended ? `exit code ${ended.code}, signal ${ended.signal}` : 'its process still ran; the connection dropped';
      browser.gone = `Firefox went away in the middle of the run (${how}); its last output:\n${log.text.split('\n').slice(-25).join('\n')}`;
      console.error(`e2e: ${browser.gone}`);
    }, 500).unref();
  });
  return browser;
}

// A new context (a BiDi user context: its own cookies and storage) with one page, in
// the given language: the locale the page's scripts see and the Accept-Language it sends.
export async function newContext(browser, { locale, acceptLanguage }, timeoutMs) {
  const ctx = await browser.pp.createBrowserContext();
  try {
    const raw = await ctx.newPage();
    // puppeteer has no call of its own for a context's locale; the BiDi command is there.
    const { userContext } = raw.mainFrame().browsingContext;
    await userContext.browser.session.send('emulation.setLocaleOverride', { locale, userContexts: [userContext.id] });
    await raw.setExtraHTTPHeaders({ 'Accept-Language': acceptLanguage });
    // Playwright's window size, not puppeteer's 800 x 600: the pages are laid out alike.
    await raw.setViewport({ width: 1280, height: 720 });
    const page = new Page(raw, timeoutMs);
    const context = {
      close: () => ctx.close(),
      setDefaultTimeout: (ms) => page.setDefaultTimeout(ms),
      setDefaultNavigationTimeout: (ms) => raw.setDefaultNavigationTimeout(ms),
    };
    return { context, page };
  } catch (error) {
    await ctx.close().catch(() => {});
    throw error;
  }
}

// --- selectors -------------------------------------------------------------------------

// A locator is a list of steps, resolved in the page from the document down:
// { css }, { textIs }, { hasText }, { nth }. Playwright's forms become steps here:
// "a >> nth=1 >> b", "button:text-is("Ok")" at the end of a CSS part.
function parse(selector, { hasText } = {}) {
  const steps = [];
  for (const part of selector.split(' >> ')) {
    const nth = /^nth=(-?\d+)$/.exec(part.trim());
    if (nth) {
      steps.push({ nth: Number(nth[1]) });
      continue;
    }
    const textIs = /:text-is\("((?:[^"\\]|\\.)*)"\)$/.exec(part.trim());
    if (textIs) {
      steps.push({ css: part.trim().slice(0, textIs.index) || '*' });
      steps.push({ textIs: JSON.parse(`"${textIs[1]}"`) });
    } else {
      if (/:(text|has-text|visible)\b|^(text|css|xpath)=/.test(part)) throw new Error(`selector form not offered in Firefox: ${part}`);
      steps.push({ css: part.trim() });
    }
  }
  if (hasText !== undefined) steps.push({ hasText: String(hasText) });
  return steps;
}

// Runs in the page: every element the steps match, in document order. Text matches as
// Playwright's do: blanks squeezed; hasText a part, any case; text-is the whole text.
function resolveInPage(steps) {
  const squeeze = (t) => t.replace(/\s+/g, ' ').trim();
  let found = [document];
  for (const step of steps) {
    if (step.nth !== undefined) {
      const el = found.at(step.nth);
      found = el ? [el] : [];
    } else if (step.css !== undefined) {
      const next = new Set();
      for (const root of found) for (const el of root.querySelectorAll(step.css)) next.add(el);
      found = [...next];
      if (found.length > 1) found.sort((a, b) => (a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
    } else if (step.textIs !== undefined) {
      found = found.filter((el) => squeeze(el.textContent) === squeeze(step.textIs));
    } else if (step.hasText !== undefined) {
      const part = squeeze(step.hasText).toLowerCase();
      found = found.filter((el) => squeeze(el.textContent).toLowerCase().includes(part));
    }
  }
  return found;
}

// Runs in the page: disabled as Playwright sees it: a form control switched off (itself
// or by its fieldset), or aria-disabled on an element that has a role; a bare
// aria-disabled on a span does not stop a click.
function disabledInPage(el) {
  if (el.matches(':disabled')) return true;
  const marked = el.closest('[aria-disabled]');
  return Boolean(marked && marked.getAttribute('aria-disabled') === 'true' && marked.hasAttribute('role'));
}

// Runs in the page: the first match and whether an action can have it now. With
// `point`, scrolls it into view and answers the middle of its box, provided that an
// event there reaches it (nothing lies over it) and it did not move for a frame.
async function probeInPage(steps, resolve, disabled, { visible, enabled, point }) {
  const el = resolve(steps)[0];
  if (!el) return { state: 'missing' };
  const shown = () => {
    const box = el.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && getComputedStyle(el).visibility !== 'hidden';
  };
  if (visible && !shown()) return { state: 'hidden' };
  if (enabled && disabled(el)) return { state: 'disabled' };
  if (!point) return { state: 'ok' };
  const middle = (box) => [box.left + box.width / 2, box.top + box.height / 2];
  // What lies over the element at that point, if anything: null when an event there
  // reaches it. An option of an open list box is hit as the list box itself in some
  // engines.
  const hitAt = ([x, y]) => {
    const hit = document.elementFromPoint(x, y);
    if (!hit) return 'nothing there (outside the window)';
    return hit === el || el.contains(hit) || (el.localName === 'option' && hit.contains(el)) ? null : hit.outerHTML.slice(0, 80);
  };
  // Out of the window, or clipped by a scrolled box around it (the reports' list of
  // times): scrolled into view as Playwright does, every box around it included.
  const box = el.getBoundingClientRect();
  const inView = box.top >= 0 && box.left >= 0 && box.bottom <= innerHeight && box.right <= innerWidth;
  if (!inView || hitAt(middle(box))) el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
  const before = el.getBoundingClientRect();
  await new Promise((done) => {
    requestAnimationFrame(() => done());
    setTimeout(done, 100);
  });
  const after = el.getBoundingClientRect();
  if (['top', 'left', 'width', 'height'].some((k) => before[k] !== after[k])) return { state: 'moving' };
  const [x, y] = middle(after);
  const over = hitAt([x, y]);
  if (over !== null) return { state: 'covered', by: over };
  return { state: 'ok', x, y };
}

// The page's own scripts may not use eval, so the resolver travels inside the
// expression sent rather than being rebuilt from text in the page.
const call = (fn, ...args) => `(${fn})(${args.map((a) => (typeof a === 'function' ? String(a) : JSON.stringify(a ?? null))).join(', ')})`;

// --- locators ----------------------------------------------------------------------------

class Locator {
  constructor(page, steps, description) {
    this.page = page;
    this.steps = steps;
    this.description = description;
  }

  locator(selector, options) {
    return new Locator(this.page, [...this.steps, ...parse(selector, options)], `${this.description} >> ${selector}`);
  }

  filter({ hasText } = {}) {
    return new Locator(this.page, [...this.steps, { hasText: String(hasText) }], `${this.description} (has "${hasText}")`);
  }

  nth(index) {
    return new Locator(this.page, [...this.steps, { nth: index }], `${this.description} >> nth=${index}`);
  }

  first() {
    return this.nth(0);
  }

  // Waits (up to the page's time limit) until the first match satisfies what the action
  // needs, as Playwright's actions do; answers what the probe found.
  async #ready(needs, { timeout } = {}) {
    const limit = timeout ?? this.page.timeout;
    const deadline = Date.now() + limit;
    let last;
    for (;;) {
      try {
        last = await this.page.raw.evaluate(call(probeInPage, this.steps, resolveInPage, disabledInPage, needs));
      } catch (error) {
        // a navigation in between: look again in the new document
        if (!/context|destroyed|navigat|discarded/i.test(error.message)) throw error;
        last = { state: `page changing (${error.message})` };
      }
      if (last.state === 'ok') return last;
      if (Date.now() >= deadline) {
        const why = last.state === 'covered' ? `covered by ${last.by}` : last.state;
        throw new Error(`${this.description}: not ready within ${limit} ms (${why})`);
      }
      await sleep(30);
    }
  }

  async #handle() {
    const handle = await this.page.raw.evaluateHandle(`${call(resolveInPage, this.steps)}[0] ?? null`);
    const el = handle.asElement();
    if (!el) {
      await handle.dispose();
      return null;
    }
    return el;
  }

  // Runs fn on the first match once it is there.
  async evaluate(fn, arg, options) {
    await this.#ready({}, options);
    const el = await this.#handle();
    if (!el) throw new Error(`${this.description}: gone`);
    try {
      return await el.evaluate(fn, arg);
    } finally {
      await el.dispose();
    }
  }

  // Runs fn on the list of all matches (none waited for).
  async evaluateAll(fn, arg) {
    const list = await this.page.raw.evaluateHandle(call(resolveInPage, this.steps));
    try {
      return await list.evaluate(fn, arg);
    } finally {
      await list.dispose();
    }
  }

  async count() {
    return this.evaluateAll((els) => els.length);
  }

  async allTextContents() {
    return this.evaluateAll((els) => els.map((el) => el.textContent));
  }

  textContent(options) {
    return this.evaluate((el) => el.textContent, undefined, options);
  }

  getAttribute(name, options) {
    return this.evaluate((el, n) => el.getAttribute(n), name, options);
  }

  inputValue(options) {
    return this.evaluate((el) => {
      if (!('value' in el) || el.localName === 'button') throw new Error(`<${el.localName}> has no input value`);
      return el.value;
    }, undefined, options);
  }

  isChecked(options) {
    return this.evaluate((el) => {
      if (!('checked' in el)) throw new Error(`<${el.localName}> is no check box or radio button`);
      return el.checked;
    }, undefined, options);
  }

  isDisabled(options) {
    return this.evaluate(disabledInPage, undefined, options);
  }

  focus(options) {
    return this.evaluate((el) => el.focus(), undefined, options);
  }

  dispatchEvent(type, init = {}, options) {
    return this.evaluate(
      (el, [t, i]) => {
        const mouse = /^(click|dblclick|mouse\w+|pointer\w+|contextmenu)$/.test(t);
        el.dispatchEvent(new (mouse ? MouseEvent : Event)(t, { bubbles: true, cancelable: true, composed: true, ...i }));
      },
      [type, init],
      options,
    );
  }

  async waitFor({ state = 'visible', timeout } = {}) {
    if (state === 'visible') await this.#ready({ visible: true }, { timeout });
    else if (state === 'attached') await this.#ready({}, { timeout });
    else throw new Error(`waitFor state "${state}" is not offered in Firefox`);
  }

  // A real click in the middle of the element, once it is visible, enabled, still and
  // not covered.
  async click({ timeout } = {}) {
    const { x, y } = await this.#ready({ visible: true, enabled: true, point: true }, { timeout });
    await this.page.raw.mouse.click(x, y);
  }

  // Replaces the field's text as Playwright's fill does: focus, select all, insert
  // (one input event; change comes when the field is left).
  async fill(value, { timeout } = {}) {
    await this.#ready({ visible: true, enabled: true }, { timeout });
    const el = await this.#handle();
    try {
      await el.evaluate((field, text) => {
        field.focus();
        if (typeof field.select === 'function') field.select();
        else document.getSelection().selectAllChildren(field);
        if (!document.execCommand(text === '' ? 'delete' : 'insertText', false, text)) {
          field.value = text;
          field.dispatchEvent(new Event('input', { bubbles: true }));
        }
      }, String(value));
    } finally {
      await el.dispose();
    }
  }

  async setChecked(checked, options) {
    if ((await this.isChecked(options)) === checked) return;
    await this.click(options);
    if ((await this.isChecked(options)) !== checked) throw new Error(`${this.description}: a click did not make it ${checked ? 'checked' : 'unchecked'}`);
  }

  check(options) {
    return this.setChecked(true, options);
  }
}

// --- pages -------------------------------------------------------------------------------

// Playwright's glob: ** anything, * anything but "/", the rest (? too) literal.
function globToRegExp(glob) {
  let source = '';
  for (let i = 0; i < glob.length; i += 1) {
    if (glob[i] === '*' && glob[i + 1] === '*') {
      source += '.*';
      i += 1;
    } else if (glob[i] === '*') source += '[^/]*';
    else source += glob[i].replace(/[.+?^${}()|[\]\\]/g, '\\$&');
  }
  return new RegExp(`^${source}$`);
}

const WAIT_UNTIL = { load: 'load', domcontentloaded: 'domcontentloaded', networkidle: 'networkidle0' };

// Playwright's key names with modifiers ("Shift+Tab") on puppeteer's keyboard, which
// over BiDi knows the blank only as " ".
async function pressKeys(keyboard, keys) {
  const parts = keys.length > 1 ? keys.split('+') : [keys];
  let key = parts.pop() || '+';
  if (key === 'Space') key = ' ';
  const modifiers = parts.map((m) => (m === 'ControlOrMeta' ? 'Control' : m));
  for (const m of modifiers) await keyboard.down(m);
  try {
    await keyboard.press(key);
  } finally {
    for (const m of modifiers.reverse()) await keyboard.up(m);
  }
}

class Page {
  constructor(raw, timeoutMs) {
    this.raw = raw;
    this.timeout = timeoutMs;
    raw.setDefaultTimeout(timeoutMs);
    raw.setDefaultNavigationTimeout(timeoutMs);
    this.routes = [];
    this.keyboard = {
      press: (key) => pressKeys(raw.keyboard, key),
      type: (text) => raw.keyboard.type(text),
    };
    this.mouse = {
      click: (x, y, options) => raw.mouse.click(x, y, options),
    };
  }

  setDefaultTimeout(ms) {
    this.timeout = ms;
    this.raw.setDefaultTimeout(ms);
  }

  // Playwright's event objects. A console line is Firefox's own text of it, which
  // spells out an Error ("Error: GET …: status 500") where puppeteer's says
  // "JSHandle@error"; its type says "warning", not "warn".
  on(event, listener) {
    if (event === 'console') {
      this.raw.mainFrame().browsingContext.on('log', ({ entry }) => {
        if (entry.type !== 'console') return;
        const type = entry.method === 'warn' ? 'warning' : entry.method;
        listener({ type: () => type, text: () => entry.text ?? '' });
      });
    } else if (['dialog', 'pageerror', 'request'].includes(event)) {
      this.raw.on(event, listener);
    } else {
      throw new Error(`page event "${event}" is not offered in Firefox`);
    }
    return this;
  }

  url() {
    return this.raw.url();
  }

  goto(url, { waitUntil = 'load', timeout } = {}) {
    return this.raw.goto(url, { waitUntil: WAIT_UNTIL[waitUntil], timeout: timeout ?? this.timeout });
  }

  reload({ waitUntil = 'load', timeout } = {}) {
    return this.raw.reload({ waitUntil: WAIT_UNTIL[waitUntil], timeout: timeout ?? this.timeout });
  }

  waitForNavigation({ waitUntil = 'load', timeout } = {}) {
    return this.raw.waitForNavigation({ waitUntil: WAIT_UNTIL[waitUntil], timeout: timeout ?? this.timeout });
  }

  // networkidle as Playwright means it: no request for 500 ms.
  async waitForLoadState(state = 'load', { timeout } = {}) {
    const limit = timeout ?? this.timeout;
    if (state === 'networkidle') return this.raw.waitForNetworkIdle({ idleTime: 500, timeout: limit });
    const ready = state === 'domcontentloaded' ? "document.readyState !== 'loading'" : "document.readyState === 'complete'";
    await this.raw.waitForFunction(ready, { timeout: limit });
  }

  waitForTimeout(ms) {
    return sleep(ms);
  }

  async waitForSelector(selector, options) {
    await this.locator(selector).waitFor(options);
  }

  evaluate(fn, arg) {
    return this.raw.evaluate(fn, arg);
  }

  $$eval(selector, fn, arg) {
    return this.locator(selector).evaluateAll(fn, arg);
  }

  addScriptTag(options) {
    return this.raw.addScriptTag(options);
  }

  setViewportSize({ width, height }) {
    return this.raw.setViewport({ width, height });
  }

  screenshot(options) {
    return this.raw.screenshot(options);
  }

  locator(selector, options) {
    return new Locator(this, parse(selector, options), selector);
  }

  click(selector, options) {
    return this.locator(selector).click(options);
  }

  fill(selector, value, options) {
    return this.locator(selector).fill(value, options);
  }

  check(selector, options) {
    return this.locator(selector).check(options);
  }

  setChecked(selector, checked, options) {
    return this.locator(selector).setChecked(checked, options);
  }

  isChecked(selector, options) {
    return this.locator(selector).isChecked(options);
  }

  isDisabled(selector, options) {
    return this.locator(selector).isDisabled(options);
  }

  inputValue(selector, options) {
    return this.locator(selector).inputValue(options);
  }

  textContent(selector, options) {
    return this.locator(selector).textContent(options);
  }

  getAttribute(selector, name, options) {
    return this.locator(selector).getAttribute(name, options);
  }

  focus(selector, options) {
    return this.locator(selector).focus(options);
  }

  // Requests whose URL matches the glob go to handler(route) until the page closes;
  // route.continue() and route.abort() as in Playwright. Interception starts with the
  // first route, so pages without one pay nothing for it.
  async route(glob, handler) {
    this.routes.push({ pattern: typeof glob === 'string' ? globToRegExp(glob) : glob, handler });
    if (this.routes.length > 1) return;
    this.raw.on('request', (request) => {
      const hit = this.routes.find((r) => r.pattern.test(request.url()));
      if (!hit) {
        request.continue().catch(() => {});
        return;
      }
      hit.handler({
        request: () => request,
        continue: () => request.continue(),
        abort: () => request.abort(),
      });
    });
    await this.raw.setRequestInterception(true);
  }
}
