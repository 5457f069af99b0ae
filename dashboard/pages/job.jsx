// The current job: its name and quantity target are edited here and sent back whole;
// the facts under the rule show what the machine last said, never the edits.
import { render } from 'preact';
import { useLayoutEffect, useReducer, useRef, useState } from 'preact/hooks';
import { clickButtonOK } from '../shared/button-ok.js';
import { PAGE_CSS } from '../shared/base-style.js';
import { LoadFailed } from '../shared/load-failed.js';
import { heldBack, NEWER_CSS, NewerValues } from '../shared/fresh.js';
import { ActionResult, useMachine } from '../shared/machine-notice.js';
import { PageFrame } from '../shared/menu.js';
import { API, early, getJson, postForm } from '../shared/request.js';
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

injectStyle(PAGE_CSS + '.fact{margin:.1rem 0}' + NEWER_CSS);
const JOB = `${API}query/statistics_job_info`;
const PROJECT = `${API}query/statistics_project_info`;
const FILL = `${API}action/job_fill_info`;
// Asked as the script starts; the first load takes the answer up.
for (const path of [MACHINE, JOB, PROJECT]) early.getJson(path);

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

// The fields the operator edits, as a record holds them.
const FIELDS = ['name', 'qty', 'total'];
const fieldsOf = (r) => ({
  name: shown(r.name),
  qty: shown(r.qty && r.qty.qty),
  total: Boolean(r.qty && r.qty.ctrl === 2),
});

// initial: the record, or null while the machine has not given one (the page then shows
// its frame, with nothing to edit). fresh.current: where the page takes a record the
// machine gave again; the facts show it at once, the fields only where the operator is
// not editing them. Taken as the answer comes, not in an effect: a tab in the background
// runs its effects late.
function JobPage({ initial, fresh, machine }) {
  // Kept in a ref as well as rendered: an "Update" must send the edits of the very last
  // keystroke, whether or not a render has happened since.
  const record = useRef(initial || {});
  const [, rerender] = useReducer((n) => n + 1, 0);
  const [nameText, setNameText] = useState(shown(initial && initial.name));
  const [qtyText, setQtyText] = useState(shown(initial && initial.qty && initial.qty.qty));
  // What the last "Update" did.
  const [updated, setUpdated] = useState(null);
  // The record as the machine last gave it, and the fields it has newer values for.
  const loaded = useRef(initial || {});
  const [newer, setNewer] = useState([]);
  const nameBox = useRef(null);
  const qtyBox = useRef(null);
  const totalBox = useRef(null);
  const frame = !initial;

  const edit = (change) => {
    record.current = change(record.current);
    rerender();
  };

  const typed = () => ({ name: nameText, qty: qtyText, total: fieldsOf(record.current).total });
  // The fields take the given record's values: all of them, or those given.
  const takeFields = (from, keys = FIELDS) => {
    const f = fieldsOf(from);
    let r = record.current;
    if (keys.includes('name')) {
      setNameText(f.name);
      r = withName(r, from.name);
    }
    if (keys.includes('qty')) {
      setQtyText(f.qty);
      r = withQuantity(r, from.qty ? from.qty.qty : undefined);
    }
    if (keys.includes('total')) r = withTotal(r, f.total);
    record.current = r;
  };

  fresh.current = (next) => {
    if (frame) return;
    const editing = [
      ['name', nameBox],
      ['qty', qtyBox],
      ['total', totalBox],
    ]
      .filter(([, box]) => box.current && box.current === document.activeElement)
      .map(([key]) => key);
    const held = heldBack({ keys: FIELDS, typed: typed(), loaded: fieldsOf(loaded.current), fresh: fieldsOf(next), editing, newer });
    // the machine's record, with the edits that are kept on it; their texts stay as typed
    const kept = record.current;
    let r = { ...next };
    if (!held.take.includes('name')) r = withName(r, kept.name);
    if (!held.take.includes('qty')) r = withQuantity(r, kept.qty ? kept.qty.qty : undefined);
    if (!held.take.includes('total')) r = withTotal(r, fieldsOf(kept).total);
    record.current = r;
    takeFields(next, held.take);
    loaded.current = next;
    setNewer(held.newer);
    rerender();
  };

  const takeNewer = () => {
    takeFields(loaded.current, newer);
    setNewer([]);
    rerender();
  };

  // The facts after a save; when the machine went away meanwhile, again once it is back.
  // What was stored is what the machine has now: nothing newer to take.
  const refresh = () =>
    ask(machine, JOB).then(
      (payload) => {
        edit((r) => mergeStored(r, payload));
        loaded.current = record.current;
        setNewer([]);
      },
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
        ref={nameBox}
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
        ref={qtyBox}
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
        ref={totalBox}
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
      {newer.length > 0 && <NewerValues onTake={takeNewer} />}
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
  const fresh = useRef(() => {});
  const [frame, setFrame] = useState(false);
  const [failed, setFailed] = useState(false);
  const starting = useRef(false);
  // The three answers joined into a record; a failure is the caller's.
  const read = () => {
    const together = new AbortController();
    return Promise.all([MACHINE, JOB, PROJECT].map((path) => ask(machine, path, together.signal)))
      .then(([facts, job, project]) => buildJobRecord(facts, job, project))
      .catch((error) => {
        together.abort();
        throw error;
      });
  };
  const start = () => {
    setFailed(false);
    starting.current = true;
    read().then(
      (record) => {
        starting.current = false;
        setInitial(record);
      },
      (error) => {
        starting.current = false;
        logged(error);
        machine
          .failed(error, { retry: start, own: () => setFailed(true) })
          .then((how) => how !== 'abort' && setFrame(true));
      },
    );
  };
  // The machine's data again: the start once more while the page has no record, else a
  // new record for the page to take what it may of.
  const reload = () => {
    if (!initial) {
      if (!starting.current) start();
      return;
    }
    read().then(
      (record) => fresh.current(record),
      (error) => {
        logged(error);
        machine.failed(error, { key: 'reload', retry: reload, own: () => {} });
      },
    );
  };
  machine.reloadWith(reload);
  // at once after the first drawing, not a frame later: the early answer is often in by then
  useLayoutEffect(start, []);
  if (!initial && !frame) return null;
  return (
    <>
      {/* the record starts the text boxes over */}
      <JobPage key={initial ? 'record' : 'frame'} initial={initial} fresh={fresh} machine={machine} />
      {failed && <LoadFailed onRetry={start} />}
    </>
  );
}

render(
  <PageFrame page="job">
    <Job />
  </PageFrame>,
  document.getElementById('root'),
);
