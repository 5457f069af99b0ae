// The menu of every page that stands on its own, and of the add-on's /settings: a small
// button fixed in the window's top right corner (the link's mark and three bars, 32 by
// 16 px: within the corner the pages leave free down to 800 px) that opens a panel over
// the page with the pages, the link's state and the add-on's version. Closed, it is the button alone;
// it is fixed, so the page lays itself out as if it were not there. Written with h(), as
// the widgets are, so that its pure parts load in node's test runner; a class rather than
// hooks, so that the pages without hooks of their own (and /settings) don't carry them.
import { Component, createPortal, createRef, h } from 'preact';
import { live } from './live.js';
import { injectStyle } from './style.js';

// In the menu's order: the dashboard's pages, then the add-on's own settings.
export const MENU_PAGES = [
  ['index', '/'],
  ['about', '/about.html'],
  ['job', '/job.html'],
  ['reports', '/reports.html'],
  ['machine', '/machine.html'],
  ['config', '/config.html'],
  ['project', '/project.html'],
  ['session', '/session.html'],
  ['settings', '/settings'],
];

export const PANEL_ID = 'site-menu-panel';
const HOST_ID = 'site-menu';

// The `menu` texts of the variant being built, as the table the pure parts take.
const menuTexts = () => ({
  button: TEXTS.menu.button,
  pages: TEXTS.menu.pages,
  index: TEXTS.menu.index,
  about: TEXTS.menu.about,
  job: TEXTS.menu.job,
  reports: TEXTS.menu.reports,
  machine: TEXTS.menu.machine,
  config: TEXTS.menu.config,
  project: TEXTS.menu.project,
  session: TEXTS.menu.session,
  settings: TEXTS.menu.settings,
  link: TEXTS.menu.link,
  connected: TEXTS.menu.connected,
  connecting: TEXTS.menu.connecting,
  notConnected: TEXTS.menu.notConnected,
  unknown: TEXTS.menu.unknown,
  silent: TEXTS.menu.silent,
  version: TEXTS.menu.version,
});

// A text with {name} places filled in.
const fill = (template, slots) => template.replace(/\{(\w+)\}/g, (place, name) => (name in slots ? slots[name] : place));

// The links, the page's own marked; texts: the `menu` group of a text table.
export function menuEntries(texts, current) {
  return MENU_PAGES.map(([page, href]) => ({ page, href, text: texts[page], current: page === current }));
}

// The link's state as the menu says it: a mark (up, coming, down; silent when the add-on
// does not answer, unknown before it has said anything) and its words. message: the
// channel's latest, a state message, CLOSED or null.
export function linkLine(texts, message) {
  if (!message) return { mark: 'unknown', text: texts.unknown };
  if (message.type !== 'state') return { mark: 'silent', text: texts.silent };
  const [mark, state] =
    message.state === 'connected'
      ? ['up', texts.connected]
      : message.state === 'connecting'
        ? ['coming', texts.connecting]
        : ['down', texts.notConnected];
  return { mark, text: fill(texts.link, { machine: message.machine || '?', state }) };
}

// The version line, once the add-on has named its version.
export const versionLine = (texts, version) => (version ? fill(texts.version, { version }) : null);

// Keys that close the open menu and give the focus back to its button.
export const isEscape = (key) => key === 'Escape' || key === 'Esc';

// The panel lies over the page, under the button, as wide as its longest line. Its own
// font and colours: the pages style body and buttons. Edges are shadows, marks are
// clipped rather than rounded: the pages' own boxes are the only borders and round
// corners on them. Marks: up a green disc, coming an amber ring, down a red square,
// silent or unknown a hollow grey square. Kept short: every page script carries it.
const MENU_CSS =
  '.site-menu{position:fixed;top:0;right:0;z-index:1000;text-align:left;color:#222;font:13px/1.4 sans-serif}' +
  '.site-menu button{display:flex;align-items:center;gap:3px;box-sizing:border-box;width:32px;height:16px;margin:0;' +
  'padding:0 4px;border:0;border-radius:0;box-shadow:-1px 1px #666;background:#fff;cursor:pointer}' +
  '.bars{align-self:flex-start;width:12px;height:2px;margin-top:3px;background:#333;box-shadow:0 4px #333,0 8px #333}' +
  '#site-menu-panel{position:absolute;right:0;min-width:15em;max-height:90vh;overflow:auto;background:#fff;' +
  'box-shadow:0 0 0 1px #666,0 4px 14px #0004}' +
  '.site-menu a{display:block;padding:4px 14px;color:#0645ad;white-space:nowrap}' +
  '.site-menu [aria-current]{color:#222;font-weight:bold}' +
  '.site-menu :focus-visible{outline:2px solid #0b5ed7;outline-offset:-2px}' +
  '.site-menu p{margin:6px 14px;font-size:12px}' +
  '.mark{display:inline-block;width:9px;height:9px}p>.mark{margin-right:6px}' +
  '.mark.up,.mark.coming{clip-path:circle(50%)}.mark.up{background:#198754}.mark.coming{box-shadow:inset 0 0 0 2px #b35c00}' +
  '.mark.down{background:#c00}.mark.silent,.mark.unknown{box-shadow:inset 0 0 0 2px #666}';

let styled = false;

// The element the menu lives in, made once per page: just before the body, so that it is
// the first stop of the keyboard's Tab while the body keeps its children as they were
// (a page without a doctype, as /settings is, lays out its body's first child apart).
export function menuHost(doc = document) {
  let el = doc.getElementById(HOST_ID);
  if (!el) {
    el = doc.createElement('div');
    el.setAttribute('id', HOST_ID);
    el.setAttribute('class', 'site-menu');
    doc.documentElement.insertBefore(el, doc.body);
  }
  return el;
}

// page: the name of the page it stands on (MENU_PAGES), marked as the current one. The
// link's latest word and the add-on's version come from the page's push channel.
export class SiteMenu extends Component {
  constructor() {
    super();
    const now = live().state();
    this.state = { open: false, message: now, version: now && typeof now.version === 'string' ? now.version : '' };
    this.button = createRef();
    this.box = createRef();
    // A press anywhere else closes it, as leaving it by the keyboard does.
    this.outside = (e) => {
      if (!this.box.current.contains(e.target)) this.setState({ open: false });
    };
    if (!styled) {
      styled = true;
      injectStyle(MENU_CSS);
    }
  }

  componentDidMount() {
    this.stop = live().listen((m) => {
      if (m.type === 'event') return;
      const version = m.type === 'state' && typeof m.version === 'string' && m.version;
      this.setState(version ? { message: m, version } : { message: m });
    });
  }

  componentDidUpdate(props, was) {
    if (was.open === this.state.open) return;
    if (this.state.open) document.addEventListener('mousedown', this.outside);
    else document.removeEventListener('mousedown', this.outside);
  }

  componentWillUnmount() {
    this.stop();
    document.removeEventListener('mousedown', this.outside);
  }

  render({ page }, { open, message, version }) {
    const texts = menuTexts();
    const line = linkLine(texts, message);
    const versionText = versionLine(texts, version);
    const mark = () => h('span', { class: `mark ${line.mark}`, 'aria-hidden': 'true' });
    const close = () => {
      this.setState({ open: false });
      this.button.current.focus();
    };
    return h(
      'div',
      {
        ref: this.box,
        onKeyDown: (e) => {
          if (open && isEscape(e.key)) {
            e.preventDefault();
            close();
          }
        },
        onFocusOut: (e) => {
          // focus gone to something outside the menu: the panel must not stay over the page
          if (open && e.relatedTarget && !this.box.current.contains(e.relatedTarget)) this.setState({ open: false });
        },
      },
      h(
        'button',
        {
          ref: this.button,
          type: 'button',
          'aria-expanded': open ? 'true' : 'false',
          'aria-controls': PANEL_ID,
          'aria-label': texts.button,
          title: line.text,
          onClick: () => this.setState({ open: !open }),
        },
        mark(),
        h('span', { class: 'bars', 'aria-hidden': 'true' }),
      ),
      h(
        'div',
        { id: PANEL_ID, hidden: !open },
        h(
          'nav',
          { 'aria-label': texts.pages },
          menuEntries(texts, page).map((entry) =>
            h('a', { href: entry.href, 'aria-current': entry.current ? 'page' : undefined }, entry.text),
          ),
        ),
        h('p', null, mark(), line.text),
        versionText && h('p', null, versionText),
      ),
    );
  }
}

// The top of every page's tree: the menu, in its own element through a portal, and the
// page as it always was in its mount element.
export function PageFrame({ page, children }) {
  return [createPortal(h(SiteMenu, { page }), menuHost()), children];
}
