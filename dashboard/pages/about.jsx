// Software facts of the machine, asked for once when the page opens.
import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { useMachine } from '../shared/machine-notice.js';
import { PageFrame } from '../shared/menu.js';
import { API, getScript } from '../shared/request.js';
import { PAGE_CSS } from '../shared/base-style.js';
import { injectStyle, titleIfNone } from '../shared/style.js';
import { aboutItems } from './about/items.js';

const PATH = `${API}query/help_about`;

titleIfNone(TEXTS.about.title);
injectStyle(PAGE_CSS);

function About() {
  const [payload, setPayload] = useState(null);
  const machine = useMachine();
  const load = () => {
    machine.call(getScript(PATH)).then(
      (answer) => setPayload(answer && answer.payload),
      (error) => {
        console.error(PATH, error);
        machine.failed(error, { retry: load });
      },
    );
  };
  useEffect(load, []);
  machine.reloadWith(load);
  return (
    <div>
      <h3>{TEXTS.about.title}</h3>
      <ul>
        {aboutItems(payload).map((line, i) => (
          <li key={i}>{line}</li>
        ))}
      </ul>
    </div>
  );
}

render(
  <PageFrame page="about">
    <About />
  </PageFrame>,
  document.getElementById('root'),
);
