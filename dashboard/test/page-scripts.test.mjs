// Runs the built page scripts against a small stand-in for the browser's document and
// XMLHttpRequest, and checks what they show and send.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import vm from 'node:vm';
import { build } from '../build.mjs';
import * as en from '../texts/en.js';
import * as zh from '../texts/zh.js';

const XHTML = 'http://www.w3.org/1999/xhtml';

class Node {
  constructor(doc) {
    this.ownerDocument = doc;
    this.parentNode = null;
    this.childNodes = [];
  }
  get firstChild() {
    return this.childNodes[0] || null;
  }
  get nextSibling() {
    if (!this.parentNode) return null;
    const siblings = this.parentNode.childNodes;
    return siblings[siblings.indexOf(this) + 1] || null;
  }
  insertBefore(node, ref) {
    if (node.parentNode) node.parentNode.removeChild(node);
    const at = ref ? this.childNodes.indexOf(ref) : -1;
    if (at < 0) this.childNodes.push(node);
    else this.childNodes.splice(at, 0, node);
    node.parentNode = this;
    return node;
  }
  appendChild(node) {
    return this.insertBefore(node, null);
  }
  removeChild(node) {
    this.childNodes.splice(this.childNodes.indexOf(node), 1);
    node.parentNode = null;
    return node;
  }
  remove() {
    if (this.parentNode) this.parentNode.removeChild(this);
  }
  get textContent() {
    return this.childNodes.map((c) => c.textContent).join('');
  }
  set textContent(text) {
    for (const c of [...this.childNodes]) this.removeChild(c);
    if (text !== '') this.appendChild(new Text(this.ownerDocument, String(text)));
  }
}

class Text extends Node {
  constructor(doc, data) {
    super(doc);
    this.nodeType = 3;
    this.data = data;
  }
  get textContent() {
    return this.data;
  }
}

class Element extends Node {
  constructor(doc, tag) {
    super(doc);
    this.nodeType = 1;
    this.localName = tag;
    this.tagName = tag.toUpperCase();
    this.namespaceURI = XHTML;
    this.attributes = [];
    this.style = {};
    this.listeners = {};
  }
  setAttribute(name, value) {
    this.removeAttribute(name);
    this.attributes.push({ name, value: String(value) });
  }
  getAttribute(name) {
    const a = this.attributes.find((x) => x.name === name);
    return a ? a.value : null;
  }
  removeAttribute(name) {
    this.attributes = this.attributes.filter((x) => x.name !== name);
  }
  addEventListener(type, fn) {
    (this.listeners[type] ||= []).push(fn);
  }
  removeEventListener(type, fn) {
    this.listeners[type] = (this.listeners[type] || []).filter((f) => f !== fn);
  }
  get id() {
    return this.getAttribute('id') || '';
  }
  // the element children, for structure checks
  get children() {
    return this.childNodes.filter((c) => c.nodeType === 1);
  }
}

class Document {
  constructor() {
    this.nodeType = 9;
    this.documentElement = new Element(this, 'html');
    this.head = this.documentElement.appendChild(new Element(this, 'head'));
    this.body = this.documentElement.appendChild(new Element(this, 'body'));
  }
  createElement(tag) {
    return new Element(this, tag);
  }
  createElementNS(ns, tag) {
    return new Element(this, tag);
  }
  createTextNode(data) {
    return new Text(this, String(data));
  }
  getElementById(id) {
    const find = (node) => {
      if (node.nodeType === 1 && node.id === id) return node;
      for (const c of node.childNodes) {
        const hit = find(c);
        if (hit) return hit;
      }
      return null;
    };
    return find(this.documentElement);
  }
}

function fakeXhrClass(sent) {
  return class {
    constructor() {
      this.headers = {};
    }
    open(method, url) {
      Object.assign(this, { method, url });
    }
    setRequestHeader(name, value) {
      this.headers[name] = value;
    }
    send(body) {
      this.body = body;
      sent.push(this);
    }
    abort() {
      if (this.onabort) this.onabort();
    }
    answer(status, text) {
      this.status = status;
      this.responseText = text;
      this.onload();
    }
    callback() {
      return new URL(this.url, 'http://localhost').searchParams.get('callback');
    }
  };
}

let out;
before(async () => {
  out = mkdtempSync(join(tmpdir(), 'dashboard-pages-'));
  await build({ out });
});
after(() => rmSync(out, { recursive: true, force: true }));

// Loads a page the way a browser would: the shell's elements, then its script.
function openPage(folder, page) {
  const html = readFileSync(join(out, folder, `${page}.html`), 'utf8');
  const doc = new Document();
  for (const m of html.matchAll(/<(\w+) id="([^"]+)"/g)) {
    const el = doc.createElement(m[1]);
    el.setAttribute('id', m[2]);
    doc.body.appendChild(el);
  }
  const sent = [];
  const alerts = [];
  const context = vm.createContext({
    document: doc,
    XMLHttpRequest: fakeXhrClass(sent),
    alert: (text) => alerts.push(text),
    setTimeout,
    clearTimeout,
    queueMicrotask,
    console,
  });
  vm.runInContext(readFileSync(join(out, folder, `${page}.js`), 'utf8'), context);
  return { doc, sent, alerts, root: doc.getElementById('root') };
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
    it(`alerts the request path on ${what} and shows no value`, async () => {
      const page = openPage('en', 'index');
      await until(() => page.sent.length === 1);
      fail(page.sent[0]);
      await until(() => page.alerts.length > 0);
      assert.deepEqual(page.alerts, [PATH]);
      assert.equal(page.root.textContent, 'I/O:  ');
    });
  }

  it('styles every div as a centred 600x100 box', () => {
    const page = openPage('en', 'index');
    const css = page.doc.head.children.filter((e) => e.localName === 'style').map((e) => e.textContent).join('');
    const rule = css.match(/(?:^|\})\s*div\s*\{([^}]*)\}/);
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
  const items = (page) => page.root.children[0].children[1].children.map((li) => li.textContent);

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

  it('alerts the request path on failure and keeps " nothing "', async () => {
    const page = openPage('zh_cn', 'about');
    await until(() => page.sent.length === 1);
    page.sent[0].answer(404, '{"error":"no"}');
    await until(() => page.alerts.length > 0);
    assert.deepEqual(page.alerts, [PATH]);
    assert.deepEqual(items(page), [' nothing ']);
  });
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
          block.childNodes.map((n) => (n.nodeType === 1 ? `<${n.localName}>` : n.textContent)),
          [t.text, '<br>', t.emergency],
        );
        assert.equal(doc.getElementById('go').textContent, t.go);
        assert.equal(doc.getElementById('nogo').textContent, t.hold);
        assert.deepEqual(Object.keys(doc.getElementById('ButtonOK').listeners), []);
        await settle();
        assert.equal(sent.length, 0);
      });
    }
  }
});
