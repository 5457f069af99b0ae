// A fixed note on what project quantities are for; no data.
import { render } from 'preact';
import { PAGE_CSS } from '../shared/base-style.js';
import { PageFrame } from '../shared/menu.js';
import { injectStyle, titleIfNone } from '../shared/style.js';

titleIfNone(TEXTS.project.title);
injectStyle(PAGE_CSS);

const Project = () => <div>{TEXTS.project.sentence}</div>;

render(
  <PageFrame page="project">
    <Project />
  </PageFrame>,
  document.getElementById('root'),
);
