// Software facts of the machine, asked for once when the page opens.
import { render } from 'preact';
import { useLayoutEffect, useState } from 'preact/hooks';
import { useMachine } from '../shared/machine-notice.js';
import { PageFrame } from '../shared/menu.js';
import { API, early, getScript } from '../shared/request.js';
import { PAGE_CSS } from '../shared/base-style.js';
import { injectStyle, titleIfNone } from '../shared/style.js';
import { aboutItems } from './about/items.js';

const PATH = `${API}query/help_about`;
// Asked as the script starts; the first load takes the answer up.
early.getScript(PATH);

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
  // at once after the first drawing, not a frame later: the early answer is often in by then
  useLayoutEffect(load, []);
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
