// A fixed note on what project quantities are for; no data.
import { render } from 'preact';
import { titleIfNone } from '../shared/style.js';

titleIfNone(TEXTS.project.title);

const Project = () => <div>{TEXTS.project.sentence}</div>;

render(<Project />, document.getElementById('root'));
