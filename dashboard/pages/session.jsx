// A fixed note on what session quantities are for; no data.
import { render } from 'preact';
import { PAGE_CSS } from '../shared/base-style.js';
import { injectStyle, titleIfNone } from '../shared/style.js';

titleIfNone(TEXTS.session.title);
injectStyle(PAGE_CSS);

const Session = () => <div>{TEXTS.session.sentence}</div>;

render(<Session />, document.getElementById('root'));
