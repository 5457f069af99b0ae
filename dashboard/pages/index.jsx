// Home page: the machine's current input-to-output mode on one line.
import { render } from 'preact';
import { useLayoutEffect, useState } from 'preact/hooks';
import { useMachine } from '../shared/machine-notice.js';
import { PageFrame } from '../shared/menu.js';
import { API, early, getScript } from '../shared/request.js';
import { injectStyle, titleIfNone } from '../shared/style.js';

const PATH = `${API}option/machine_io`;
// Asked as the script starts; the first load takes the answer up.
early.getScript(PATH);

titleIfNone(TEXTS.index.title);

// The line's div is the box in the middle of the window. The mount element stays
// unstyled: styled as well, it drew a second rounded box just off the first.
injectStyle(
  '#root>div{position:absolute;top:0;right:0;bottom:0;left:0;margin:auto;width:600px;height:100px;' +
    'font-size:24px;border-radius:30px;text-align:center;' +
    'display:flex;align-items:center;justify-content:center;' +
    // the look of the other pages' boxes; narrower windows get a narrower box
    'max-width:calc(100% - 2rem);border:2px solid black;background:#cc9966;color:#212529}' +
    'body{font-family:-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif}',
);

function Index() {
  const [value, setValue] = useState('');
  const machine = useMachine();
  const load = () => {
    machine.call(getScript(PATH)).then(
      (answer) => setValue(answer && answer.value != null ? String(answer.value) : ''),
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
      {TEXTS.index.label} {value}
    </div>
  );
}

render(
  <PageFrame page="index">
    <Index />
  </PageFrame>,
  document.getElementById('root'),
);
