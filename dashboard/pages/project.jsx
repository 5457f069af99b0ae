// A fixed note on what project quantities are for; no data.
import { render } from 'preact';

const Project = () => <div>{TEXTS.project.sentence}</div>;

render(<Project />, document.getElementById('root'));
