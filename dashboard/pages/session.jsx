// A fixed note on what session quantities are for; no data.
import { render } from 'preact';
import { titleIfNone } from '../shared/style.js';

titleIfNone(TEXTS.session.title);

const Session = () => <div>{TEXTS.session.sentence}</div>;

render(<Session />, document.getElementById('root'));
