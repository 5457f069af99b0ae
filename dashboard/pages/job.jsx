// The current job: its name and quantity target are edited here and sent back whole;
// the facts under the rule show what the machine last said, never the edits.
import { render } from 'preact';
import { useEffect, useReducer, useRef, useState } from 'preact/hooks';
import { clickButtonOK } from '../shared/button-ok.js';
import { PAGE_CSS } from '../shared/base-style.js';
import { LoadFailed } from '../shared/load-failed.js';
import { ActionResult, useMachine } from '../shared/machine-notice.js';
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

// What went wrong goes to the console; what the operator sees is the page's to say.
const logged = (error) => console.error('found error: ', error);

// The payload of one answer, the call watched by the page's machine state.
const ask = (machine, path, signal) => machine.call(getJson(path, { signal })).then((answer) => payloadOf(answer, path));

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

// initial: the record, or null while the machine has not given one (the page then shows
// its frame, with nothing to edit).
function JobPage({ initial, machine }) {
  // Kept in a ref as well as rendered: an "Update" must send the edits of the very last
  // keystroke, whether or not a render has happened since.
  const record = useRef(initial || {});
  const [, rerender] = useReducer((n) => n + 1, 0);
  const [nameText, setNameText] = useState(shown(initial && initial.name));
  const [qtyText, setQtyText] = useState(shown(initial && initial.qty && initial.qty.qty));
  // What the last "Update" did.
  const [updated, setUpdated] = useState(null);
  const frame = !initial;

  const edit = (change) => {
    record.current = change(record.current);
    rerender();
  };

  // The facts after a save; when the machine went away meanwhile, again once it is back.
  const refresh = () =>
    ask(machine, JOB).then(
      (payload) => edit((r) => mergeStored(r, payload)),
      (error) => {
        logged(error);
        machine.failed(error, { key: JOB, retry: refresh, own: () => {} });
      },
    );

  const update = () => {
    setUpdated(null);
    machine.call(postForm(FILL, { js: fillText(record.current) })).then(
      () => {
        setUpdated({ ok: true });
        clickButtonOK();
        refresh();
      },
      (error) => {
        logged(error);
        machine.failed(error, { own: () => {} }).then((how) => setUpdated({ ok: false, how, error }));
      },
    );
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
        disabled={frame}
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
        disabled={frame}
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
        disabled={frame}
        checked={Boolean(r.qty && r.qty.ctrl === 2)}
        onChange={(e) => edit((x) => withTotal(x, e.currentTarget.checked))}
      />
      <label for="qty_ctrl">Total</label>
      <br />
      <button type="button" onClick={update} disabled={frame}>
        {TEXTS.job.update}
      </button>
      <ActionResult result={updated} />
      <hr />
      {FACTS.map(([label, value], i) => (
        <div key={i} class="fact">
          {label} {frame ? '' : shown(value(d))}
        </div>
      ))}
    </div>
  );
}

// The record waits for all three answers; they go out together, since none needs
// another's, and nothing is shown before them. The first failure speaks for the start and
// cancels the calls still out, whose answers would be of no use. A start that failed
// shows the page's frame, with the notice or the failed load, rather than a blank page.
function Job() {
  const machine = useMachine();
  const [initial, setInitial] = useState(null);
  const [frame, setFrame] = useState(false);
  const [failed, setFailed] = useState(false);
  const start = () => {
    setFailed(false);
    const together = new AbortController();
    Promise.all([MACHINE, JOB, PROJECT].map((path) => ask(machine, path, together.signal)))
      .then(([facts, job, project]) => buildJobRecord(facts, job, project))
      .then(
        (record) => setInitial(record),
        (error) => {
          together.abort();
          logged(error);
          machine
            .failed(error, { retry: start, own: () => setFailed(true) })
            .then((how) => how !== 'abort' && setFrame(true));
        },
      );
  };
  useEffect(start, []);
  if (!initial && !frame) return null;
  return (
    <>
      {/* the record starts the text boxes over */}
      <JobPage key={initial ? 'record' : 'frame'} initial={initial} machine={machine} />
      {failed && <LoadFailed onRetry={start} />}
    </>
  );
}

render(<Job />, document.getElementById('root'));
