// Values of the I/O configuration page: what it starts with, what it asks the machine for,
// the input-to-output pair and which boxes the current values call for.
import { isObject } from '../../shared/objects.js';
import { below, range } from '../../shared/range.js';

// Shown until the machine answers, and stored as they are when it never does.
export const START_VALUES = {
  machine_io: 'Tray-to-Tray',
  io_tray_rows: '20',
  io_tray_cols: '10',
  tray_as_trash: '0',
  tray_inf_io: '1',
  io_trashtray_rows: '15',
  io_trashtray_cols: '5',
  io_reelin_cell_number: '1',
  io_reelin_capacity: '100000',
  io_reelout_cell_number: '4',
  io_reelout_capacity: '100000',
  io_tubein_cell_number: '8',
  io_tubein_capacity: '100',
  io_tubeout_cell_number: '8',
  io_tubeout_capacity: '100',
  io_pick_angle: '0',
  io_place_angle: '0',
  io_place_angle_at_ng: '0',
  use_ancillary_tray: '0',
  io_ancillary_tray_rows: '4',
  io_ancillary_tray_cols: '20',
};

// The body of the load request; the machine expects exactly this order.
export const LOAD_NAMES = [
  'io_pick_angle',
  'io_place_angle',
  'io_place_angle_at_ng',
  'io_reelin_capacity',
  'io_reelin_cell_number',
  'io_reelout_capacity',
  'io_reelout_cell_number',
  'io_trashtray_cols',
  'io_trashtray_rows',
  'io_tray_cols',
  'io_tray_rows',
  'io_tubein_capacity',
  'io_tubein_cell_number',
  'io_tubeout_capacity',
  'io_tubeout_cell_number',
  'machine_io',
  'tray_as_trash',
  'tray_inf_io',
  'use_ancillary_tray',
  'io_ancillary_tray_cols',
  'io_ancillary_tray_rows',
  'machine_info',
];

export const CHECKS = {
  io_tray_rows: range(1, 120),
  io_tray_cols: range(1, 120),
  io_reelin_cell_number: range(1, 2),
  io_reelout_cell_number: range(1, 5),
  io_reelout_capacity: below(100000),
  io_tubein_cell_number: range(1, 9),
  io_tubeout_cell_number: range(1, 9),
  io_tubeout_capacity: below(10000),
  io_trashtray_rows: range(1, 20),
  io_trashtray_cols: range(1, 20),
  io_ancillary_tray_rows: range(1, 120),
  io_ancillary_tray_cols: range(1, 120),
};

// Radio value (short name) -> word in machine_io, per side: an output word read on the
// input side is as unknown as a misspelt one.
export const WORDS = {
  input: { tray: 'Tray', reel_in: 'TapeIn', tube_in: 'TubeIn' },
  output: { tray: 'Tray', reel_out: 'TapeOut', tube_out: 'TubeOut' },
};

const JOINT = '-to-';

const shortOf = (side, word) => Object.keys(WORDS[side]).find((short) => WORDS[side][short] === word) || null;

// Short names of both sides, null for a side whose word is not in the table. The last
// joint counts, so whatever stands before it is the input word.
export function splitPair(pair) {
  const text = typeof pair === 'string' ? pair : '';
  const at = text.lastIndexOf(JOINT);
  if (at < 0) return { input: null, output: null };
  return { input: shortOf('input', text.slice(0, at)), output: shortOf('output', text.slice(at + JOINT.length)) };
}

export function joinPair(input, output) {
  if (!WORDS.input[input] || !WORDS.output[output]) throw new Error(`no pair of ${input} and ${output}`);
  return WORDS.input[input] + JOINT + WORDS.output[output];
}

// What the radios show. picks holds sides the operator chose while the stored pair could
// not be completed; they only exist while the pair has a side we do not know.
export function shownSides(pair, picks = {}) {
  const stored = splitPair(pair);
  return { input: picks.input || stored.input, output: picks.output || stored.output };
}

// A radio choice. The stored pair is rewritten only once both sides are known, so a pair
// the page cannot read goes back unchanged unless the operator settles both sides.
export function pickSide(pair, picks, side, short) {
  const sides = { ...shownSides(pair, picks), [side]: short };
  if (sides.input && sides.output) return { pair: joinPair(sides.input, sides.output), picks: {} };
  return { pair, picks: { ...picks, [side]: short } };
}

const ANCILLARY_MODEL = 'vantrel/tk50';

function modelOf(values) {
  const info = values.machine_info;
  return info !== null && typeof info === 'object' ? info.model : undefined;
}

// Ids of the boxes below the header, top to bottom.
export function shownBoxes(values, sides) {
  const boxes = ['config_tray'];
  if (sides.input === 'reel_in') boxes.push('config_reel_in');
  if (sides.output === 'reel_out') boxes.push('config_reel_out');
  if (sides.input === 'tube_in') boxes.push('config_tube_in');
  if (sides.output === 'tube_out') boxes.push('config_tube_out');
  boxes.push('config_trash_tray');
  if (modelOf(values) === ANCILLARY_MODEL && sides.input === 'tray' && sides.output === 'tray') {
    boxes.push('use_ancillary_tray');
    if (values.use_ancillary_tray === '1') boxes.push('ancillary_tray');
  }
  return boxes;
}


// The machine's answer replaces start values and adds what it brought besides.
export function mergeAnswer(values, answer) {
  return isObject(answer) ? { ...values, ...answer } : values;
}

// One committed widget. Toggles report booleans; the machine stores flags as "1"/"0".
// The ancillary tray sits across the main one, so its columns follow the tray's rows.
export function applyEdit(values, key, value) {
  const text = typeof value === 'boolean' ? (value ? '1' : '0') : value;
  const next = { ...values, [key]: text };
  if (key === 'io_tray_rows') next.io_ancillary_tray_cols = text;
  return next;
}
