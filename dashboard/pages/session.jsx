// A fixed note on what session quantities are for; no data.
import { render } from 'preact';

const Session = () => <div>{TEXTS.session.sentence}</div>;

render(<Session />, document.getElementById('root'));
