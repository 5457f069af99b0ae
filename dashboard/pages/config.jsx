// Working options of the machine, each stored the moment its widget commits; "Reset"
// stores the whole default set after asking.
import { render } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { BASE_CSS } from '../shared/base-style.js';
import { API, early, getJson, postJson } from '../shared/request.js';
import { injectStyle } from '../shared/style.js';
import { LoadFailed, useMachineLoad } from '../shared/load-failed.js';
import { heldBack, NEWER_CSS, NewerValues } from '../shared/fresh.js';
import { notStoredText, unusableText, useMachine } from '../shared/machine-notice.js';
import { PageFrame } from '../shared/menu.js';
import { InlineChoice, InlineToggle, InlineValue, WIDGET_CSS } from '../shared/widgets.js';
import { checkOf, choicePosition, CHOICES, mergeOptions, RESET_SET, shownRows, storedText } from './config/options.js';

const CONFIGS = `${API}other/configs`;
const OPTIONS = `${API}other/options`;
const STORE = `${API}other/options_s`;
// Asked as the script starts; the first load takes the answer up.
early.getJson(CONFIGS);
early.getJson(OPTIONS);

// The same in every text variant.
const TIMES = '（次）';
const RESET_LINE = ' This will reset current settings to default. ';
const MAKER = 'Vantrel Automation Co., Ltd.';
const MARK = 'VANTREL(r)';
const SPACING = '\u00a0\u00a0';

const BOX = { border: '10px solid black', padding: '10px', margin: '10px', background: '#cc9966' };

injectStyle(
  BASE_CSS +
    WIDGET_CSS +
    'html{display:table;margin:auto;height:100%}' +
    'body{display:table-cell;vertical-align:top;height:100%}' +
    '#root{text-align:center}' +
    '.options li{margin:.2rem 0}' +
    '.editable{padding:0 4px}' +
    '.editable-box{width:5em}' +
    '.confirm{padding:0;border:1px solid #555;border-radius:6px}' +
    '.confirm::backdrop{background:rgba(0,0,0,.4)}' +
    '.confirm-body{padding:20px;min-width:320px;overflow:hidden}' +
    '.confirm-body .left{float:left}' +
    '.confirm-body .right{float:right}' +
    '.reset{margin:10px}' +
    NEWER_CSS,
);

// A store the machine did not take: the console gets the request and the error; the
// operator the notice when the machine is away, else an alert saying why.
const storeFailed = (machine, error) => {
  console.error(STORE, error);
  return machine.failed(error, { own: () => alert(notStoredText(error)) });
};

const entriesOf = (name, texts) => CHOICES[name].ids.map((id, i) => ({ id, text: texts ? texts[i] : id }));

const SPEEDS = entriesOf('machine_speed', [TEXTS.config.speedLow, TEXTS.config.speedMedium, TEXTS.config.speedHigh]);
const BUZZES = entriesOf('machine_buzz', [TEXTS.config.buzzLight, TEXTS.config.buzzShort, TEXTS.config.buzzLong]);
const MODES = entriesOf('motion_pick_place_mode', [TEXTS.config.modeNormal, TEXTS.config.modeTestdrive]);
const ENTRIES = {
  machine_speed: SPEEDS,
  machine_buzz: BUZZES,
  motion_pick_place_mode: MODES,
  automatic_multipick: entriesOf('automatic_multipick'),
  automatic_multipick_in: entriesOf('automatic_multipick_in'),
};

// Rows as [number, label, parts]; a part is a widget ({ value | toggle | choice: key }), a
// text set off by a blank, or an array of texts glued to what stands before it.
const pickGap = (at) => [
  { value: `motion_pp_pick_gap_at_${at}` },
  TEXTS.config.mmWait,
  { value: `motion_pp_pick_wait_at_${at}` },
  TEXTS.config.msStable,
  { value: `motion_pp_pick_stable_time_at_${at}` },
  TEXTS.config.ms,
];
const placeGap = (at) => [
  { value: `motion_pp_place_gap_at_${at}` },
  TEXTS.config.mmWait,
  { value: `motion_pp_place_wait_at_${at}` },
  TEXTS.config.msPuff,
  { value: `motion_pp_place_puff_time_at_${at}` },
  TEXTS.config.msStable,
  { value: `motion_pp_place_stable_time_at_${at}` },
  TEXTS.config.ms,
];

const BOUND_ROWS = [
  [1, TEXTS.config.inputOrientation, [{ value: 'io_pick_angle' }]],
  [2, TEXTS.config.outputOrientation, [{ value: 'io_place_angle' }]],
  [3, TEXTS.config.ngOrientation, [{ value: 'io_place_angle_at_ng' }]],
  [4, TEXTS.config.slotPickGap, pickGap('slot')],
  [5, TEXTS.config.socketPlaceGap, placeGap('socket')],
  [6, TEXTS.config.socketPickGap, pickGap('socket')],
  [7, TEXTS.config.correctionPickGap, pickGap('correction')],
  [8, TEXTS.config.slotPlaceGap, placeGap('slot')],
  [9, TEXTS.config.correctionPlaceGap, placeGap('correction')],
  [10, TEXTS.config.airFeeder, [{ value: 'reelin_air_pull_time' }, TEXTS.config.msPush, { value: 'reelin_air_push_time' }, TEXTS.config.ms]],
  [11, TEXTS.config.eleFeeder, [{ value: 'reelin_ele_wait_time' }, TEXTS.config.ms]],
  [12, TEXTS.config.identityEt, [{ value: 'vision_scenario_identity_et' }]],
  [13, TEXTS.config.inputCellEt, [{ value: 'vision_scenario_input_cell_et' }]],
  [14, TEXTS.config.outputCellEt, [{ value: 'vision_scenario_output_cell_et' }]],
  [15, TEXTS.config.socketCellEt, [{ value: 'vision_scenario_socket_cell_et' }]],
  [16, TEXTS.config.footprintEt, [{ value: 'vision_scenario_footprint_et' }]],
  [17, TEXTS.config.deviceCheck, [{ toggle: 'automatic_device' }]],
  [18, TEXTS.config.visionCheck, [{ toggle: 'automatic_vision' }]],
  [19, TEXTS.config.useCorrection, [{ value: 'automatic_correction' }, TIMES]],
  [20, TEXTS.config.recorrection, [{ value: 'automatic_socket_recorrection' }, TIMES]],
  [21, TEXTS.config.speed, [{ choice: 'machine_speed' }]],
  [22, TEXTS.config.tubeInWait, [{ value: 'tube_in_cell_wait' }, TEXTS.config.ms]],
  [23, TEXTS.config.tubeOutWait, [{ value: 'tube_out_cell_wait' }, TEXTS.config.ms]],
  [
    24,
    TEXTS.config.multipick,
    [
      { choice: 'automatic_multipick' },
      [TEXTS.config.semicolon, SPACING],
      TEXTS.config.multipickTolerance,
      { value: 'multipick_tolerance_x' },
      TEXTS.config.mmY,
      { value: 'multipick_tolerance_y' },
      TEXTS.config.mm,
    ],
  ],
  [
    25,
    TEXTS.config.multipickIn,
    [
      { choice: 'automatic_multipick_in' },
      [TEXTS.config.semicolon, SPACING],
      TEXTS.config.multipickInTolerance,
      { value: 'multipick_in_tolerance_x' },
      TEXTS.config.mmY,
      { value: 'multipick_in_tolerance_y' },
      TEXTS.config.mm,
    ],
  ],
  [26, TEXTS.config.deviceTimeout, [{ value: 'automatic_device_maximum_wait' }, TEXTS.config.s]],
];

const GENERAL_ROWS = [
  [27, TEXTS.config.buzzer, [{ choice: 'machine_buzz' }]],
  [28, TEXTS.config.motionMode, [{ choice: 'motion_pick_place_mode' }]],
  [29, TEXTS.config.stopAtNgFull, [{ toggle: 'automatic_stop_at_ng_full' }]],
  [
    30,
    TEXTS.config.reeloutHigh,
    [
      { value: 'reelout_timing_high' },
      TEXTS.config.msWait,
      { value: 'reelout_timing_wait' },
      TEXTS.config.msTimeout,
      { value: 'reelout_timing_timeout' },
      TEXTS.config.ms,
    ],
  ],
  [31, TEXTS.config.clampOpen, [{ value: 'clamp_on_wait' }, TEXTS.config.msClose, { value: 'clamp_off_wait' }, TEXTS.config.ms]],
];

function ResetDialog({ open, onClose, onYes }) {
  const dialog = useRef(null);
  const heading = useRef(null);

  useLayoutEffect(() => {
    const box = dialog.current;
    if (open && !box.open) {
      box.showModal();
      heading.current.style.color = '#f00';
    } else if (!open && box.open) {
      box.close();
    }
  }, [open]);

  // Escape closes a modal dialog by itself; its close event tells us, as does any other
  // way out. The body fills the dialog, so a click on the dialog itself is on the backdrop.
  return (
    <dialog
      ref={dialog}
      class="confirm"
      aria-label="Confirm Modal"
      onClose={onClose}
      onClick={(e) => {
        if (e.target === dialog.current) onClose();
      }}
    >
      <div class="confirm-body">
        <h2 ref={heading}>{TEXTS.config.sure}</h2>
        <p>{RESET_LINE}</p>
        <button type="button" class="left" onClick={onClose}>
          {TEXTS.config.notSure}
        </button>
        <button type="button" class="right" onClick={onYes}>
          {TEXTS.config.yes}
        </button>
      </div>
    </dialog>
  );
}

// Title and footer: drawn whether or not the machine has answered.
function Frame({ children }) {
  return (
    <>
      <div class="hardware" id="tk20" style={BOX}>
        <h1>{TEXTS.config.title}</h1>
      </div>
      {children}
      <div class="footer">
        <hr />
        <p>
          {MAKER} {MARK}
        </p>
      </div>
    </>
  );
}

// options: the call for the options that went out with the configuration's. again: where
// the page's reload of the options goes.
function Config({ configs, options, machine, again }) {
  const [values, setValues] = useState(RESET_SET);
  // Bumped when a store fails, so that the widget starts over from the value it had.
  const [failures, setFailures] = useState({});
  const [asking, setAsking] = useState(false);
  // What the machine has newer than a value being edited, by key; the values whose box
  // is open and those on their way to the machine.
  const [newer, setNewer] = useState({});
  const editing = useRef(new Set());
  const storing = useRef(new Set());
  const current = useRef(values);
  current.current = values;
  // The rows show only values the machine gave.
  const load = useMachineLoad(
    OPTIONS,
    () => getJson(OPTIONS),
    (answer) => setValues((current) => mergeOptions(current, answer)),
    machine,
    options,
  );

  // Every value is stored the moment its widget commits, so what the page shows is what
  // the machine had: the options again take every value but one being edited or stored.
  again.current = () => {
    if (load.state !== 'loaded') {
      load.retry();
      return;
    }
    machine.call(getJson(OPTIONS)).then(
      (answer) => {
        const next = mergeOptions(current.current, answer);
        const shown = current.current;
        const held = heldBack({
          keys: Object.keys(next),
          typed: shown,
          loaded: shown,
          fresh: next,
          editing: [...editing.current, ...storing.current],
          newer: Object.keys(newer),
        });
        setValues((now) => {
          const v = { ...now };
          for (const key of held.take) v[key] = next[key];
          return v;
        });
        setNewer(Object.fromEntries(held.newer.map((key) => [key, next[key]])));
      },
      (error) => {
        console.error(OPTIONS, error);
        machine.failed(error, { key: OPTIONS, retry: () => again.current(), own: () => {} });
      },
    );
  };
  const takeNewer = () => {
    setValues((now) => ({ ...now, ...newer }));
    setNewer({});
  };
  const onEditing = (key, on) => {
    if (on) editing.current.add(key);
    else editing.current.delete(key);
  };

  const store = ({ key, value }) => {
    const text = storedText(value);
    storing.current.add(key);
    machine.call(postJson(STORE, { [key]: text })).then(
      () => {
        storing.current.delete(key);
        setValues((current) => ({ ...current, [key]: text }));
        // the machine has what was typed now
        setNewer((was) => {
          if (!(key in was)) return was;
          const { [key]: gone, ...rest } = was;
          return rest;
        });
      },
      (error) => {
        storing.current.delete(key);
        storeFailed(machine, error);
        setFailures((counts) => ({ ...counts, [key]: (counts[key] || 0) + 1 }));
      },
    );
  };

  const reset = () => {
    setAsking(false);
    machine.call(postJson(STORE, RESET_SET)).then(
      (answer) => {
        setValues((current) => mergeOptions(current, answer));
        load.setLoaded();
      },
      (error) => storeFailed(machine, error),
    );
  };

  // label: the row's, with the widget's place in it when the row has several
  const widget = (part, label) => {
    const key = part.value || part.toggle || part.choice;
    const id = `${key}:${failures[key] || 0}`;
    if (part.toggle) return <InlineToggle key={id} name={key} label={label} value={values[key] === '1'} onChange={store} />;
    if (part.choice) {
      const at = choicePosition(key, values[key]);
      return (
        <InlineChoice
          key={id}
          name={key}
          label={label}
          entries={ENTRIES[key]}
          index={at}
          fallback={values[key]}
          onChange={store}
          onEditing={onEditing}
        />
      );
    }
    return <InlineValue key={id} name={key} label={label} value={values[key]} check={checkOf(key)} onChange={store} onEditing={onEditing} />;
  };
  const widgetLabel = (label, parts, part) => {
    const widgets = parts.filter((p) => typeof p === 'object' && !Array.isArray(p));
    return widgets.length > 1 ? `${label} ${widgets.indexOf(part) + 1}` : label;
  };

  const shown = shownRows(configs, values);
  const list = (rows) => (
    <ul>
      {rows
        .filter(([n]) => shown.includes(n))
        .map(([n, label, parts]) => (
          <li key={n}>
            {label}
            {parts.map((part) =>
              Array.isArray(part) ? part : [' ', typeof part === 'string' ? part : widget(part, widgetLabel(label, parts, part))],
            )}
          </li>
        ))}
    </ul>
  );

  return (
    <>
      <Frame>
        {load.state === 'failed' && <LoadFailed onRetry={load.retry} />}
        {load.state === 'loaded' && (
          <div class="hardware options" id="tk20" style={{ ...BOX, textAlign: 'left' }}>
            <h5>{TEXTS.config.bound}</h5>
            <hr />
            {list(BOUND_ROWS)}
            <h5>{TEXTS.config.general}</h5>
            <hr />
            {list(GENERAL_ROWS)}
          </div>
        )}
      </Frame>
      <button type="button" class="reset" onClick={() => setAsking(true)}>
        {TEXTS.config.reset}
      </button>
      <ResetDialog open={asking} onClose={() => setAsking(false)} onYes={reset} />
      {Object.keys(newer).length > 0 && <NewerValues onTake={takeNewer} />}
    </>
  );
}

// Nothing is built before the machine's configuration is known: it decides the feeder
// rows. The options, which need nothing of it, are asked for at the same time; the built
// page takes their answer, or their failure, as its own. A configuration that could not be
// read shows the page's frame, with the notice or the failed load under the title, rather
// than a blank page; the options of that start are then of no use and are cancelled if
// still out, and "Try again" asks for both anew.
function ConfigPage() {
  const machine = useMachine();
  // { configs, options }: the configuration's answer and the options' call
  const [start, setStart] = useState(null);
  const [frame, setFrame] = useState(false);
  const [failed, setFailed] = useState(false);
  const starting = useRef(false);
  // The built page's reload of its options.
  const again = useRef(() => {});
  // The machine's data again: its options once the page is built (the configuration that
  // decides the rows is the hardware's), the start once more while it is not.
  machine.reloadWith(() => {
    if (start) again.current();
    else if (!starting.current) loadConfigs();
  });
  const loadConfigs = () => {
    setFailed(false);
    starting.current = true;
    const unused = new AbortController();
    const configs = machine.call(getJson(CONFIGS));
    const options = machine.call(getJson(OPTIONS, { signal: unused.signal }));
    // said by the built page; never, when the configuration fails
    options.catch(() => {});
    configs.then(
      (answer) => {
        starting.current = false;
        setStart({ configs: answer, options });
      },
      (error) => {
        starting.current = false;
        unused.abort();
        console.error(CONFIGS, error);
        machine
          .failed(error, {
            key: CONFIGS,
            retry: loadConfigs,
            own: () => {
              alert(unusableText(error));
              setFailed(true);
            },
          })
          .then(() => setFrame(true));
      },
    );
  };
  // at once after the first drawing, not a frame later: the early answer is often in by then
  useLayoutEffect(loadConfigs, []);
  if (start) return <Config configs={start.configs} options={start.options} machine={machine} again={again} />;
  if (!frame) return null;
  return <Frame>{failed && <LoadFailed onRetry={loadConfigs} />}</Frame>;
}

render(
  <PageFrame page="config">
    <ConfigPage />
  </PageFrame>,
  document.getElementById('root'),
);
