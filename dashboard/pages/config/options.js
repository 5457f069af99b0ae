// Option values of the configuration page: the reset set, the field checks, the choice
// lists' positions and the conditions under which rows are shown.
import { isObject } from '../../shared/objects.js';
import { below, range } from '../../shared/range.js';

// The reset set has a module of its own: the simulated machine reads it too.
export { RESET_SET } from './reset-set.js';

const ANGLE = range(-720, 720);
const GAP = range(-10, 10);
const TIME = below(10000);
const TOLERANCE = below(10);

// Every inline value of the page; null marks the two counts that take any text.
export const CHECKS = {
  io_pick_angle: ANGLE,
  io_place_angle: ANGLE,
  io_place_angle_at_ng: ANGLE,
  motion_pp_pick_gap_at_slot: GAP,
  motion_pp_pick_wait_at_slot: TIME,
  motion_pp_pick_stable_time_at_slot: TIME,
  motion_pp_place_gap_at_socket: GAP,
  motion_pp_place_wait_at_socket: TIME,
  motion_pp_place_puff_time_at_socket: TIME,
  motion_pp_place_stable_time_at_socket: TIME,
  motion_pp_pick_gap_at_socket: GAP,
  motion_pp_pick_wait_at_socket: TIME,
  motion_pp_pick_stable_time_at_socket: TIME,
  motion_pp_pick_gap_at_correction: GAP,
  motion_pp_pick_wait_at_correction: TIME,
  motion_pp_pick_stable_time_at_correction: TIME,
  motion_pp_place_gap_at_slot: GAP,
  motion_pp_place_wait_at_slot: TIME,
  motion_pp_place_puff_time_at_slot: TIME,
  motion_pp_place_stable_time_at_slot: TIME,
  motion_pp_place_gap_at_correction: GAP,
  motion_pp_place_wait_at_correction: TIME,
  motion_pp_place_puff_time_at_correction: TIME,
  motion_pp_place_stable_time_at_correction: TIME,
  reelin_air_pull_time: TIME,
  reelin_air_push_time: TIME,
  reelin_ele_wait_time: TIME,
  vision_scenario_identity_et: TIME,
  vision_scenario_input_cell_et: TIME,
  vision_scenario_output_cell_et: TIME,
  vision_scenario_socket_cell_et: TIME,
  vision_scenario_footprint_et: TIME,
  automatic_correction: null,
  automatic_socket_recorrection: null,
  tube_in_cell_wait: TIME,
  tube_out_cell_wait: TIME,
  multipick_tolerance_x: TOLERANCE,
  multipick_tolerance_y: TOLERANCE,
  multipick_in_tolerance_x: TOLERANCE,
  multipick_in_tolerance_y: TOLERANCE,
  automatic_device_maximum_wait: TIME,
  reelout_timing_high: TIME,
  reelout_timing_wait: TIME,
  reelout_timing_timeout: TIME,
  clamp_on_wait: TIME,
  clamp_off_wait: TIME,
};

export function checkOf(key) {
  if (!Object.prototype.hasOwnProperty.call(CHECKS, key)) throw new Error(`${key} is not an inline value of this page`);
  return CHECKS[key];
}

// Stored ids of each choice list, in list order; the page adds the texts. The multipick
// lists are read at half the value, so an odd count shows the even entry below it.
export const CHOICES = {
  machine_speed: { ids: ['0', '1', '2'], half: false },
  machine_buzz: { ids: ['0', '1', '2'], half: false },
  motion_pick_place_mode: { ids: ['0', '1'], half: false },
  automatic_multipick: { ids: ['1', '2', '4'], half: true },
  automatic_multipick_in: { ids: ['1', '2'], half: true },
};

// Position of the entry shown for a stored value, or -1 when there is none (the page then
// shows the value itself). Only plain whole numbers have a position.
export function choicePosition(name, value) {
  const list = CHOICES[name];
  const text = typeof value === 'number' ? String(value) : value;
  if (!list || typeof text !== 'string' || !/^\d+$/.test(text)) return -1;
  const at = list.half ? Math.floor(Number(text) / 2) : Number(text);
  return at < list.ids.length ? at : -1;
}

// "0" is a fitted site: only these four say there is none.
export function correctionSiteFitted(values) {
  if (!Object.prototype.hasOwnProperty.call(values, 'correction_site_mounted')) return false;
  const mounted = values.correction_site_mounted;
  return !(mounted === false || mounted === null || mounted === '' || mounted === 0);
}

// 'air', 'electrical', or 'none' for feeders that have neither kind of timing. Anything
// the page cannot read as a configuration counts as one without reelin_if.
export function feederKind(configs) {
  const kind = configs !== null && typeof configs === 'object' ? configs.reelin_if : undefined;
  if (kind === 'ele' || kind === 'electricity') return 'electrical';
  if (kind === 'remote' || kind === 'rs232') return 'none';
  return 'air';
}

const CLAMP_MODELS = ['vantrel/tk50', 'vantrel/tk51', 'vantrel/tk52', 'vantrel/tk53'];

export function isClampModel(values) {
  const info = values.machine_info;
  return info !== null && typeof info === 'object' && CLAMP_MODELS.includes(info.model);
}

// Rows 1 to 31 that have a condition; all others are always shown.
const CONDITIONS = {
  7: (ctx) => ctx.correction,
  9: (ctx) => ctx.correction,
  10: (ctx) => ctx.feeder === 'air',
  11: (ctx) => ctx.feeder === 'electrical',
  31: (ctx) => ctx.clamp,
};

export function shownRows(configs, values) {
  const ctx = { correction: correctionSiteFitted(values), feeder: feederKind(configs), clamp: isClampModel(values) };
  const rows = [];
  for (let n = 1; n <= 31; n++) if (!CONDITIONS[n] || CONDITIONS[n](ctx)) rows.push(n);
  return rows;
}


// An answer replaces the members it holds and adds the others; anything but an object
// leaves the values as they were.
export function mergeOptions(values, answer) {
  return isObject(answer) ? { ...values, ...answer } : values;
}

// The string a widget's report is stored as: toggles as "1"/"0", choices as the entry's id.
export function storedText(value) {
  if (typeof value === 'boolean') return value ? '1' : '0';
  if (value !== null && typeof value === 'object') return value.id;
  return value;
}
