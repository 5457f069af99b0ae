// I/O configuration: input and output media and the geometry that goes with them. Loaded
// as the page opens and again when the machine's data changes; edits stay in the page
// until "Ok" stores the whole set.
import { render } from 'preact';
import { useRef, useState } from 'preact/hooks';
import { BASE_CSS } from '../shared/base-style.js';
import { clickButtonOK } from '../shared/button-ok.js';
import { API, early, postJson } from '../shared/request.js';
import { injectStyle } from '../shared/style.js';
import { LoadFailed, useMachineLoad } from '../shared/load-failed.js';
import { heldBack, NEWER_CSS, NewerValues } from '../shared/fresh.js';
import { ActionResult, useMachine } from '../shared/machine-notice.js';
import { PageFrame } from '../shared/menu.js';
import { InlineToggle, InlineValue, WIDGET_CSS } from '../shared/widgets.js';
import { applyEdit, CHECKS, LOAD_NAMES, mergeAnswer, pickSide, shownBoxes, shownSides, START_VALUES } from './machine/io.js';

const LOAD = `${API}other/options_with`;
const SAVE = `${API}other/options`;
// Asked as the script starts; the first load takes the answer up.
early.postJson(LOAD, LOAD_NAMES);

// The same in every text variant.
const SAVE_FAILED = 'internal error;';
const BY = 'x';

injectStyle(
  BASE_CSS +
    WIDGET_CSS +
    'html{display:table;margin:auto;height:100%}' +
    'body{display:table-cell;vertical-align:top;height:100%;text-align:center}' +
    '.hardware,.config{border:2px solid black;padding:2px;margin:2px;background:#cc9966}' +
    '#rd_input,#rd_output{text-align:left;border-radius:10px;width:280px;vertical-align:top}' +
    '#rd_input{background:pink}' +
    '#rd_output{background:azure}' +
    '#lbl_input,#lbl_output{display:block;text-align:center;border-radius:5px;color:white;background:slateblue;margin:10px}' +
    '.io-list{list-style:none;padding:0 10px}' +
    '.io-list label{display:inline-block;min-width:4em}' +
    '.editable{display:inline-block;background:cadetblue;padding:0 5px;width:4em}' +
    '.editable-box{width:4em}' +
    '.footer button{margin:0 10px}' +
    NEWER_CSS,
);

function RadioGroup({ side, label, choices, current, onPick }) {
  const group = `rd_${side}`;
  return (
    <td id={group} class="widget">
      <label id={`lbl_${side}`}>{label}</label>
      <ul class="io-list">
        {choices.map(([short, text]) => (
          <li key={short}>
            <label for={`${group}_${short}`}>{text}</label>
            <input
              type="radio"
              name={group}
              class="io"
              id={`${group}_${short}`}
              value={short}
              checked={current === short}
              onChange={() => onPick(side, short)}
            />
          </li>
        ))}
      </ul>
    </td>
  );
}

const INPUTS = [
  ['tray', TEXTS.machine.tray],
  ['reel_in', TEXTS.machine.reel],
  ['tube_in', TEXTS.machine.tube],
];
const OUTPUTS = [
  ['tray', TEXTS.machine.tray],
  ['reel_out', TEXTS.machine.reel],
  ['tube_out', TEXTS.machine.tube],
];

function Machine() {
  const [values, setValues] = useState(START_VALUES);
  const [picks, setPicks] = useState({});
  // What the last "Ok" did.
  const [saved, setSaved] = useState(null);
  // The values as the machine last gave them, the ones it has newer values for than
  // the page shows, and the values whose box is open.
  const loaded = useRef(START_VALUES);
  const [newer, setNewer] = useState([]);
  const editing = useRef(new Set());
  const current = useRef(values);
  current.current = values;
  const machine = useMachine();
  // "Ok" stores only values the machine gave.
  const load = useMachineLoad(
    LOAD,
    () => postJson(LOAD, LOAD_NAMES),
    (answer) => {
      loaded.current = mergeAnswer(loaded.current, answer);
      setValues((current) => mergeAnswer(current, answer));
      setPicks({});
      setNewer([]);
    },
    machine,
  );

  // The machine's values again. Loaded, the page keeps what the operator is editing or has
  // changed; not loaded yet, it is the load's "Try again".
  const reload = () => {
    if (load.state !== 'loaded') {
      load.retry();
      return;
    }
    machine.call(postJson(LOAD, LOAD_NAMES)).then(
      (answer) => {
        const next = mergeAnswer(loaded.current, answer);
        const focus = document.activeElement;
        const open = [...editing.current, ...(focus && /^rd_/.test(focus.name || '') ? ['machine_io'] : [])];
        const held = heldBack({ keys: Object.keys(next), typed: current.current, loaded: loaded.current, fresh: next, editing: open, newer });
        // the ancillary tray's columns follow the tray's rows
        const take = held.take.filter((key) => key !== 'io_ancillary_tray_cols' || held.take.includes('io_tray_rows'));
        setValues((now) => Object.fromEntries(Object.keys({ ...now, ...next }).map((key) => [key, take.includes(key) ? next[key] : now[key]])));
        if (take.includes('machine_io')) setPicks({});
        loaded.current = next;
        setNewer(held.newer);
      },
      (error) => {
        console.error(LOAD, error);
        machine.failed(error, { key: LOAD, retry: reload, own: () => {} });
      },
    );
  };
  machine.reloadWith(reload);
  const takeNewer = () => {
    const keys = newer;
    setValues((now) => {
      const next = { ...now };
      for (const key of keys) next[key] = loaded.current[key];
      if (keys.includes('io_tray_rows')) next.io_ancillary_tray_cols = loaded.current.io_ancillary_tray_cols;
      return next;
    });
    if (keys.includes('machine_io')) setPicks({});
    setNewer([]);
  };
  const onEditing = (key, on) => {
    if (on) editing.current.add(key);
    else editing.current.delete(key);
  };

  const sides = shownSides(values.machine_io, picks);
  const boxes = shownBoxes(values, sides);
  const has = (box) => boxes.includes(box);

  const edit = ({ key, value }) => setValues((current) => applyEdit(current, key, value));
  const pick = (side, short) => {
    const next = pickSide(values.machine_io, picks, side, short);
    setPicks(next.picks);
    setValues((current) => ({ ...current, machine_io: next.pair }));
  };
  const save = () => {
    if (load.state !== 'loaded') return;
    setSaved(null);
    const sent = values;
    machine.call(postJson(SAVE, sent)).then(
      () => {
        // what the machine holds now
        loaded.current = sent;
        setNewer([]);
        setSaved({ ok: true });
        clickButtonOK();
      },
      (error) => {
        console.error(SAVE, error);
        // The machine being away is the notice's to say; anything else keeps its alert.
        machine
          .failed(error, { own: () => alert(SAVE_FAILED) })
          .then((how) => setSaved({ ok: false, how, error }));
      },
    );
  };

  // label: the text before the value; place: 1 or 2 for the halves of a row / col pair
  const field = (key, label, place, disabled) => (
    <InlineValue
      name={key}
      label={label}
      place={place}
      value={values[key]}
      check={CHECKS[key]}
      disabled={disabled}
      onChange={edit}
      onEditing={onEditing}
    />
  );
  const toggle = (key, label) => <InlineToggle name={key} label={label} value={values[key] === '1'} onChange={edit} />;

  return (
    <>
      <div class="hardware" id="tk20">
        <h1>{TEXTS.machine.title}</h1>
        <hr />
        <table>
          <tbody>
            <tr>
              <RadioGroup side="input" label={TEXTS.machine.input} choices={INPUTS} current={sides.input} onPick={pick} />
              <RadioGroup side="output" label={TEXTS.machine.output} choices={OUTPUTS} current={sides.output} onPick={pick} />
            </tr>
          </tbody>
        </table>
      </div>
      <div id="config_tray" class="config">
        {TEXTS.machine.trayRowCol} {field('io_tray_rows', TEXTS.machine.trayRowCol, 1)} {BY}{' '}
        {field('io_tray_cols', TEXTS.machine.trayRowCol, 2)}
        <div id="div_conf_tray_as_trash">
          {TEXTS.machine.trayAsNg} {toggle('tray_as_trash', TEXTS.machine.trayAsNg)}
        </div>
        <div id="div_conf_tray_inf_io">
          {TEXTS.machine.autoTray} {toggle('tray_inf_io', TEXTS.machine.autoTray)}
        </div>
      </div>
      {has('config_reel_in') && (
        <div id="config_reel_in" class="config">
          {TEXTS.machine.reelInCells} {field('io_reelin_cell_number', TEXTS.machine.reelInCells)}
        </div>
      )}
      {has('config_reel_out') && (
        <div id="config_reel_out" class="config">
          {TEXTS.machine.reelOutCells} {field('io_reelout_cell_number', TEXTS.machine.reelOutCells)}
          <br />
          {TEXTS.machine.reelOutCapacity} {field('io_reelout_capacity', TEXTS.machine.reelOutCapacity)}
        </div>
      )}
      {has('config_tube_in') && (
        <div id="config_tube_in" class="config">
          {TEXTS.machine.tubeInCells} {field('io_tubein_cell_number', TEXTS.machine.tubeInCells)}
        </div>
      )}
      {has('config_tube_out') && (
        <div id="config_tube_out" class="config">
          {TEXTS.machine.tubeOutCells} {field('io_tubeout_cell_number', TEXTS.machine.tubeOutCells)}
          <br />
          {TEXTS.machine.tubeOutCapacity} {field('io_tubeout_capacity', TEXTS.machine.tubeOutCapacity)}
        </div>
      )}
      <div id="config_trash_tray" class="config">
        {TEXTS.machine.ngRowCol} {field('io_trashtray_rows', TEXTS.machine.ngRowCol, 1)} {BY}{' '}
        {field('io_trashtray_cols', TEXTS.machine.ngRowCol, 2)}
      </div>
      {has('use_ancillary_tray') && (
        <div id="use_ancillary_tray" class="config">
          {TEXTS.machine.useAncillary} {toggle('use_ancillary_tray', TEXTS.machine.useAncillary)}
        </div>
      )}
      {has('ancillary_tray') && (
        <div id="ancillary_tray" class="config">
          {TEXTS.machine.ancillaryRowCol} {field('io_ancillary_tray_rows', TEXTS.machine.ancillaryRowCol, 1)} {BY}{' '}
          {field('io_ancillary_tray_cols', TEXTS.machine.ancillaryRowCol, 2, true)}
        </div>
      )}
      <hr />
      {load.state === 'failed' && <LoadFailed onRetry={load.retry} />}
      <div class="footer">
        <button type="button" id="update" onClick={save} disabled={load.state !== 'loaded'}>
          {TEXTS.machine.ok}
        </button>
        {/* the host window's button: no action of our own */}
        <button type="button" id="ButtonOK">
          {TEXTS.machine.cancel}
        </button>
        <ActionResult result={saved} />
      </div>
      {newer.length > 0 && <NewerValues onTake={takeNewer} />}
    </>
  );
}

render(
  <PageFrame page="machine">
    <Machine />
  </PageFrame>,
  document.getElementById('root'),
);
