// A fixed note on what session quantities are for; no data.
import { render } from 'preact';
import { PAGE_CSS } from '../shared/base-style.js';
import { PageFrame } from '../shared/menu.js';
import { injectStyle, titleIfNone } from '../shared/style.js';

titleIfNone(TEXTS.session.title);
injectStyle(PAGE_CSS);

const Session = () => <div>{TEXTS.session.sentence}</div>;

render(
  <PageFrame page="session">
    <Session />
  </PageFrame>,
  document.getElementById('root'),
);
