// The current job: its name and quantity target are edited here and sent back whole;
// the facts under the rule show what the machine last said, never the edits.
import { render } from 'preact';
import { useReducer, useRef, useState } from 'preact/hooks';
import { clickButtonOK } from '../shared/button-ok.js';
import { PAGE_CSS } from '../shared/base-style.js';
import { requestFailed } from '../shared/failure.js';
import { API, getJson, postForm } from '../shared/request.js';
import { injectStyle } from '../shared/style.js';
import {
  buildJobRecord,
  fillText,
  mergeStored,
  payloadOf,
  quantityText,
  readQuantity,
  withName,
  withQuantity,
  withTotal,
} from './job/record.js';

const MACHINE = `${API}query/machine_info`;

injectStyle(PAGE_CSS + '.fact{margin:.1rem 0}');
const JOB = `${API}query/statistics_job_info`;
const PROJECT = `${API}query/statistics_project_info`;
const FILL = `${API}action/job_fill_info`;

// A failed request is named to the operator; the console gets what went wrong.
const named = (path) => (error) => Promise.reject({ path, error });
const fail = ({ path, error }) => requestFailed(path, error, { consoleLabel: 'found error: ' });

// The payload of one answer; a failure names its request.
const ask = (path) => getJson(path).then((answer) => payloadOf(answer, path)).catch(named(path));

const jinfoOf = (d) => d.jinfo || {};
const FACTS = [
  [TEXTS.job.device, (d) => jinfoOf(d).device_name],
  ['Checksum:', (d) => jinfoOf(d).checksum],
  [TEXTS.job.adapter, (d) => jinfoOf(d).machine_name],
  [TEXTS.job.model, (d) => jinfoOf(d).model_name],
  [TEXTS.job.operator, (d) => jinfoOf(d).user_name],
  ['Quantity:', (d) => quantityText(d.qty)],
  ['Pass:', (d) => d.pass],
  ['Fail:', (d) => d.fail],
  ['Start:', (d) => d.start_at],
  ['Stop:', (d) => d.stop_at],
  ['Used:', (d) => d.used],
  [TEXTS.job.id, (d) => d.rowid],
  [TEXTS.job.job, (d) => d.name],
];

const shown = (v) => (v == null || typeof v === 'object' ? '' : String(v));

function JobPage({ initial }) {
  // Kept in a ref as well as rendered: an "Update" must send the edits of the very last
  // keystroke, whether or not a render has happened since.
  const record = useRef(initial);
  const [, rerender] = useReducer((n) => n + 1, 0);
  const [nameText, setNameText] = useState(shown(initial.name));
  const [qtyText, setQtyText] = useState(shown(initial.qty && initial.qty.qty));

  const edit = (change) => {
    record.current = change(record.current);
    rerender();
  };

  const update = () => {
    postForm(FILL, { js: fillText(record.current) })
      .catch(named(FILL))
      .then(() => {
        clickButtonOK();
        return ask(JOB);
      })
      .then((payload) => edit((r) => mergeStored(r, payload)))
      .catch(fail);
  };

  const r = record.current;
  const d = r.display || {};
  return (
    <div>
      {TEXTS.job.job}{' '}
      <input
        type="text"
        size="40"
        aria-label={TEXTS.job.job}
        value={nameText}
        onInput={(e) => {
          const text = e.currentTarget.value;
          setNameText(text);
          edit((x) => withName(x, text));
        }}
      />
      <br />
      Quantity:{' '}
      <input
        type="text"
        aria-label={TEXTS.job.quantity}
        value={qtyText}
        onInput={(e) => {
          const text = e.currentTarget.value;
          setQtyText(text);
          edit((x) => withQuantity(x, readQuantity(text)));
        }}
      />
      <input
        type="checkbox"
        id="qty_ctrl"
        name="qty_ctrl"
        checked={Boolean(r.qty && r.qty.ctrl === 2)}
        onChange={(e) => edit((x) => withTotal(x, e.currentTarget.checked))}
      />
      <label for="qty_ctrl">Total</label>
      <br />
      <button type="button" onClick={update}>
        {TEXTS.job.update}
      </button>
      <hr />
      {FACTS.map(([label, value], i) => (
        <div key={i} class="fact">
          {label} {shown(value(d))}
        </div>
      ))}
    </div>
  );
}

// Nothing is shown until all three answers are in; they go out one after the other.
async function start() {
  const machine = await ask(MACHINE);
  const job = await ask(JOB);
  const project = await ask(PROJECT);
  render(<JobPage initial={buildJobRecord(machine, job, project)} />, document.getElementById('root'));
}

start().catch(fail);
