// Option values of the configuration page: the reset set, the field checks, the choice
// lists' positions and the conditions under which rows are shown.
import { isObject } from '../../shared/objects.js';
import { below, range } from '../../shared/range.js';

// Both what the page shows before the machine answers and the body of a reset; the
// machine takes the members in this order.
export const RESET_SET = {
  automatic_correction: '1',
  automatic_device: '0',
  automatic_device_max_fail_in_row: '4',
  automatic_device_maximum_wait: '300',
  automatic_multipick: '4',
  automatic_multipick_in: '2',
  automatic_socket_recorrection: '3',
  automatic_stop_at_ng_full: '0',
  automatic_vision: '0',
  automatic_vision_mode: '0',
  automatic_wait_at_image_grab: '100',
  automatic_warn_at_device_disable: '0',
  io_pick_angle: '0',
  io_place_angle: '0',
  io_place_angle_at_ng: '0',
  io_reelin_capacity: '100000',
  io_reelin_cell_number: '1',
  io_reelout_capacity: '100000',
  io_reelout_cell_clearance: '8',
  io_reelout_cell_number: '4',
  io_trashtray_cols: '10',
  io_trashtray_rows: '20',
  io_tray_cols: '10',
  io_tray_rows: '20',
  io_tubein_capacity: '100',
  io_tubein_cell_number: '8',
  io_tubeout_capacity: '100',
  io_tubeout_cell_number: '8',
  laser_marker_clearance: '40',
  machine_buzz: '0',
  machine_io: 'Tray-to-Tray',
  machine_speed: '0',
  motion_auto_height_cfg_axis_z: '0.005 0.005 0.005',
  motion_cfg_axis_r: '1.000 1.000 1.000',
  motion_ix_cfg_axis_x: '1.000 1.000 1.000',
  motion_ix_cfg_axis_y: '1.000 1.000 1.000',
  motion_move_cfg_axis_r: '1.000 1.000 1.000',
  motion_move_cfg_axis_x: '0.500 0.500 0.500',
  motion_move_cfg_axis_y: '0.500 0.500 0.500',
  motion_move_cfg_axis_z: '1.000 1.000 1.000',
  motion_pick_place_mode: '0',
  motion_pp_pick_ascend_cfg_z_at_correction: '1.000 1.000 1.000',
  motion_pp_pick_ascend_cfg_z_at_slot: '1.000 1.000 1.000',
  motion_pp_pick_ascend_cfg_z_at_socket: '1.000 1.000 1.000',
  motion_pp_pick_descend_cfg_z_at_correction: '1.000 1.000 1.000',
  motion_pp_pick_descend_cfg_z_at_slot: '1.000 1.000 1.000',
  motion_pp_pick_descend_cfg_z_at_socket: '1.000 1.000 1.000',
  motion_pp_pick_gap_at_correction: '1',
  motion_pp_pick_gap_at_slot: '1',
  motion_pp_pick_gap_at_socket: '1',
  motion_pp_pick_stable_time_at_correction: '50',
  motion_pp_pick_stable_time_at_slot: '50',
  motion_pp_pick_stable_time_at_socket: '50',
  motion_pp_pick_wait_at_correction: '200',
  motion_pp_pick_wait_at_slot: '200',
  motion_pp_pick_wait_at_socket: '200',
  motion_pp_place_ascend_cfg_z_at_correction: '1.000 1.000 1.000',
  motion_pp_place_ascend_cfg_z_at_slot: '1.000 1.000 1.000',
  motion_pp_place_ascend_cfg_z_at_socket: '1.000 1.000 1.000',
  motion_pp_place_descend_cfg_z_at_correction: '1.000 1.000 1.000',
  motion_pp_place_descend_cfg_z_at_slot: '1.000 1.000 1.000',
  motion_pp_place_descend_cfg_z_at_socket: '1.000 1.000 1.000',
  motion_pp_place_gap_at_correction: '-1',
  motion_pp_place_gap_at_slot: '-1',
  motion_pp_place_gap_at_socket: '-1',
  motion_pp_place_puff_time_at_correction: '50',
  motion_pp_place_puff_time_at_slot: '50',
  motion_pp_place_puff_time_at_socket: '50',
  motion_pp_place_stable_time_at_correction: '50',
  motion_pp_place_stable_time_at_slot: '50',
  motion_pp_place_stable_time_at_socket: '50',
  motion_pp_place_wait_at_correction: '200',
  motion_pp_place_wait_at_slot: '200',
  motion_pp_place_wait_at_socket: '200',
  multipick_tolerance_x: '1',
  multipick_tolerance_y: '1',
  multipick_tolerance_z: '1',
  multipick_in_tolerance_x: '1',
  multipick_in_tolerance_y: '1',
  multipick_in_tolerance_z: '1',
  reelin_air_pull_time: '100',
  reelin_air_push_time: '100',
  reelin_ele_wait_time: '1000',
  reelin_ele_timing_pulse_width: '10',
  reelout_timing_high: '100',
  reelout_timing_timeout: '100',
  reelout_timing_wait: '100',
  unattended_tolerance_x: '1',
  unattended_tolerance_y: '1',
  unattended_tolerance_z: '1',
  vision_scenario_footprint_et: '100',
  vision_scenario_identity_et: '100',
  vision_scenario_input_cell_et: '100',
  vision_scenario_output_cell_et: '100',
  vision_scenario_socket_cell_et: '100',
  tube_in_cell_wait: '2000',
  tube_out_cell_wait: '2000',
  clamp_on_wait: '2000',
  clamp_off_wait: '2000',
};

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
