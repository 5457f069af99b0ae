import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  checkOf,
  choicePosition,
  correctionSiteFitted,
  feederKind,
  isClampModel,
  mergeOptions,
  RESET_SET,
  shownRows,
  storedText,
} from '../pages/config/options.js';

describe('configuration page: field checks', () => {
  const at = (site) => [`gap_at_${site}`, `wait_at_${site}`, `stable_time_at_${site}`];
  const FIELDS = {
    orientation: ['io_pick_angle', 'io_place_angle', 'io_place_angle_at_ng'],
    gap: ['slot', 'socket', 'correction'].flatMap((s) => [`motion_pp_pick_gap_at_${s}`, `motion_pp_place_gap_at_${s}`]),
    time: [
      ...['slot', 'socket', 'correction'].flatMap((s) => [
        ...at(s).slice(1).map((f) => `motion_pp_pick_${f}`),
        `motion_pp_place_wait_at_${s}`,
        `motion_pp_place_puff_time_at_${s}`,
        `motion_pp_place_stable_time_at_${s}`,
      ]),
      'reelin_air_pull_time', 'reelin_air_push_time', 'reelin_ele_wait_time',
      'vision_scenario_identity_et', 'vision_scenario_input_cell_et', 'vision_scenario_output_cell_et',
      'vision_scenario_socket_cell_et', 'vision_scenario_footprint_et',
      'tube_in_cell_wait', 'tube_out_cell_wait', 'automatic_device_maximum_wait',
      'reelout_timing_high', 'reelout_timing_wait', 'reelout_timing_timeout', 'clamp_on_wait', 'clamp_off_wait',
    ],
    tolerance: ['multipick_tolerance_x', 'multipick_tolerance_y', 'multipick_in_tolerance_x', 'multipick_in_tolerance_y'],
    count: ['automatic_correction', 'automatic_socket_recorrection'],
  };
  // [kind, text, admitted]
  const cases = [
    ['orientation', '-720', true],
    ['orientation', '720', false],
    ['orientation', '719.5', true],
    ['orientation', '-720.5', false],
    ['orientation', '', true],
    ['gap', '-10', true],
    ['gap', '10', false],
    ['gap', '9.99', true],
    ['gap', '-10.01', false],
    ['gap', '-1', true],
    ['time', '9999', true],
    ['time', '10000', false],
    ['time', '0', true],
    ['time', '', true],
    ['time', '-1', false],
    ['time', '1e3', false],
    ['tolerance', '9.99', true],
    ['tolerance', '10', false],
    ['tolerance', '0', true],
    ['tolerance', '-0.1', false],
    ['count', '', true], // any text at all, the empty one included
    ['count', 'three', true],
    ['count', '-5', true],
  ];
  for (const [kind, text, admitted] of cases) {
    it(`${kind} fields ${admitted ? 'admit' : 'refuse'} ${JSON.stringify(text)}`, () => {
      for (const key of FIELDS[kind]) {
        const check = checkOf(key);
        assert.equal(check ? check(text) : true, admitted, key);
      }
    });
  }

  it('the any-text counts carry no check; the others do', () => {
    for (const key of FIELDS.count) assert.equal(checkOf(key), null, key);
    for (const key of Object.values(FIELDS).flat().filter((k) => !FIELDS.count.includes(k))) {
      assert.equal(typeof checkOf(key), 'function', key);
    }
    assert.equal(Object.values(FIELDS).flat().length, 46);
  });

  it('refuses to hand out a check for an option the page does not edit as a value', () => {
    for (const key of ['machine_speed', 'automatic_device', 'io_tray_rows', 'machine_io']) assert.throws(() => checkOf(key), /not an inline value/);
  });
});

describe('configuration page: choice positions', () => {
  // [option, stored value, position shown (-1: the value itself)]
  const cases = [
    ['machine_speed', '0', 0],
    ['machine_speed', '2', 2],
    ['machine_speed', '3', -1],
    ['machine_speed', '', -1],
    ['machine_speed', ' 1', -1],
    ['machine_speed', '1.0', -1],
    ['machine_speed', '-1', -1],
    ['machine_speed', 1, 1],
    ['machine_speed', null, -1],
    ['machine_buzz', '1', 1],
    ['machine_buzz', '2', 2],
    ['machine_buzz', '3', -1],
    ['motion_pick_place_mode', '1', 1],
    ['motion_pick_place_mode', '2', -1],
    ['automatic_multipick', '0', 0],
    ['automatic_multipick', '1', 0],
    ['automatic_multipick', '2', 1],
    ['automatic_multipick', '3', 1],
    ['automatic_multipick', '4', 2],
    ['automatic_multipick', '5', 2],
    ['automatic_multipick', '6', -1],
    ['automatic_multipick', 'x', -1],
    ['automatic_multipick_in', '1', 0],
    ['automatic_multipick_in', '3', 1],
    ['automatic_multipick_in', '4', -1],
    ['io_tray_rows', '1', -1],
  ];
  for (const [name, value, position] of cases) {
    it(`${name} ${JSON.stringify(value)} shows ${position < 0 ? 'the value itself' : `entry ${position}`}`, () => {
      assert.equal(choicePosition(name, value), position);
    });
  }
});

describe('configuration page: row conditions', () => {
  // [option values, correction site fitted]
  const sites = [
    [{}, false],
    [{ correction_site_mounted: false }, false],
    [{ correction_site_mounted: null }, false],
    [{ correction_site_mounted: '' }, false],
    [{ correction_site_mounted: 0 }, false],
    [{ correction_site_mounted: -0 }, false],
    [{ correction_site_mounted: '0' }, true],
    [{ correction_site_mounted: '1' }, true],
    [{ correction_site_mounted: 1 }, true],
    [{ correction_site_mounted: true }, true],
    [{ correction_site_mounted: 'false' }, true],
    [{ correction_site_mounted: {} }, true],
  ];
  for (const [values, fitted] of sites) {
    it(`correction site ${JSON.stringify(values)}: ${fitted ? 'fitted' : 'none'}`, () => {
      assert.equal(correctionSiteFitted(values), fitted);
    });
  }

  // [machine configuration, feeder kind]
  const feeders = [
    [{}, 'air'],
    [{ reelin_if: 'air' }, 'air'],
    [{ reelin_if: 'pneumatic' }, 'air'],
    [{ reelin_if: null }, 'air'],
    [{ reelin_if: '' }, 'air'],
    [{ reelin_if: 'ele' }, 'electrical'],
    [{ reelin_if: 'electricity' }, 'electrical'],
    [{ reelin_if: 'ELE' }, 'air'],
    [{ reelin_if: 'remote' }, 'none'],
    [{ reelin_if: 'rs232' }, 'none'],
    [{ reelin_if: 'RS232' }, 'air'],
    [null, 'air'],
    ['<html>', 'air'],
    [['ele'], 'air'],
  ];
  for (const [configs, kind] of feeders) {
    it(`configuration ${JSON.stringify(configs)}: ${kind} feeder`, () => {
      assert.equal(feederKind(configs), kind);
    });
  }

  // [option values, clamp model]
  const models = [
    [{ machine_info: { model: 'vantrel/tk50' } }, true],
    [{ machine_info: { model: 'vantrel/tk51' } }, true],
    [{ machine_info: { model: 'vantrel/tk52' } }, true],
    [{ machine_info: { model: 'vantrel/tk53' } }, true],
    [{ machine_info: { model: 'vantrel/tk54' } }, false],
    [{ machine_info: { model: 'vantrel/tk5' } }, false],
    [{ machine_info: { model: 'VANTREL/TK50' } }, false],
    [{ machine_info: {} }, false],
    [{ machine_info: null }, false],
    [{ machine_info: 'vantrel/tk50' }, false],
    [{ model: 'vantrel/tk50' }, false],
    [{}, false],
  ];
  for (const [values, clamp] of models) {
    it(`${JSON.stringify(values)}: ${clamp ? 'clamp model' : 'no clamp'}`, () => {
      assert.equal(isClampModel(values), clamp);
    });
  }

  const ALL = Array.from({ length: 31 }, (_, i) => i + 1);
  const without = (...rows) => ALL.filter((n) => !rows.includes(n));
  // [machine configuration, option values, rows shown]
  const rows = [
    [{}, {}, without(7, 9, 11, 31)],
    [{ reelin_if: 'ele' }, {}, without(7, 9, 10, 31)],
    [{ reelin_if: 'remote' }, {}, without(7, 9, 10, 11, 31)],
    [{ reelin_if: 'rs232' }, { correction_site_mounted: '0' }, without(10, 11, 31)],
    [{ reelin_if: 'air' }, { correction_site_mounted: '1', machine_info: { model: 'vantrel/tk52' } }, without(11)],
    [{ reelin_if: 'electricity' }, { machine_info: { model: 'vantrel/tk50' } }, without(7, 9, 10)],
  ];
  for (const [configs, values, shown] of rows) {
    it(`rows for ${JSON.stringify(configs)} and ${JSON.stringify(values)}`, () => {
      assert.deepEqual(shownRows(configs, values), shown);
    });
  }
});

describe('configuration page: reset set', () => {
  // The option groups the page and its sibling edit, less the five the reset leaves alone.
  const GROUPS = [
    'machine_io io_tray_rows io_tray_cols io_trashtray_rows io_trashtray_cols io_reelin_cell_number io_reelin_capacity ' +
      'io_reelout_cell_number io_reelout_capacity io_reelout_cell_clearance io_tubein_cell_number io_tubein_capacity ' +
      'io_tubeout_cell_number io_tubeout_capacity io_pick_angle io_place_angle io_place_angle_at_ng tray_as_trash ' +
      'tray_inf_io use_ancillary_tray io_ancillary_tray_rows io_ancillary_tray_cols',
    'automatic_correction automatic_device automatic_device_max_fail_in_row automatic_device_maximum_wait ' +
      'automatic_multipick automatic_multipick_in automatic_socket_recorrection automatic_stop_at_ng_full ' +
      'automatic_vision automatic_vision_mode automatic_wait_at_image_grab automatic_warn_at_device_disable',
    'machine_buzz machine_speed laser_marker_clearance',
    'motion_auto_height_cfg_axis_z motion_cfg_axis_r motion_ix_cfg_axis_x motion_ix_cfg_axis_y motion_move_cfg_axis_r ' +
      'motion_move_cfg_axis_x motion_move_cfg_axis_y motion_move_cfg_axis_z ' +
      ['pick', 'place'].flatMap((p) => ['ascend', 'descend'].flatMap((d) => ['correction', 'slot', 'socket'].map((s) => `motion_pp_${p}_${d}_cfg_z_at_${s}`))).join(' '),
    'motion_pick_place_mode ' +
      ['correction', 'slot', 'socket']
        .flatMap((s) => [
          `motion_pp_pick_gap_at_${s}`, `motion_pp_pick_wait_at_${s}`, `motion_pp_pick_stable_time_at_${s}`,
          `motion_pp_place_gap_at_${s}`, `motion_pp_place_wait_at_${s}`, `motion_pp_place_puff_time_at_${s}`,
          `motion_pp_place_stable_time_at_${s}`,
        ])
        .join(' '),
    ['multipick', 'multipick_in', 'unattended'].flatMap((t) => ['x', 'y', 'z'].map((a) => `${t}_tolerance_${a}`)).join(' '),
    'reelin_air_pull_time reelin_air_push_time reelin_ele_wait_time reelin_ele_timing_pulse_width reelout_timing_high ' +
      'reelout_timing_wait reelout_timing_timeout tube_in_cell_wait tube_out_cell_wait clamp_on_wait clamp_off_wait',
    'vision_scenario_identity_et vision_scenario_input_cell_et vision_scenario_output_cell_et ' +
      'vision_scenario_socket_cell_et vision_scenario_footprint_et',
  ].map((g) => g.split(' '));
  const LEFT_ALONE = ['tray_as_trash', 'tray_inf_io', 'use_ancillary_tray', 'io_ancillary_tray_rows', 'io_ancillary_tray_cols'];

  it('holds every option of the eight groups but the five tray extras, 99 in all, each a string', () => {
    const expected = GROUPS.flat().filter((n) => !LEFT_ALONE.includes(n));
    assert.equal(expected.length, 99);
    assert.deepEqual(Object.keys(RESET_SET).sort(), expected.sort());
    for (const [name, value] of Object.entries(RESET_SET)) assert.equal(typeof value, 'string', name);
  });

  it('keeps the machine\'s order: alphabetical, then the timing and clamp tail', () => {
    const names = Object.keys(RESET_SET);
    assert.deepEqual(names.slice(0, 3), ['automatic_correction', 'automatic_device', 'automatic_device_max_fail_in_row']);
    assert.deepEqual(names.slice(-5), ['vision_scenario_socket_cell_et', 'tube_in_cell_wait', 'tube_out_cell_wait', 'clamp_on_wait', 'clamp_off_wait']);
    assert.ok(names.indexOf('multipick_tolerance_z') < names.indexOf('multipick_in_tolerance_x'));
    assert.ok(names.indexOf('reelout_timing_timeout') < names.indexOf('reelout_timing_wait'));
  });

  // [option, default]
  const defaults = [
    ['machine_io', 'Tray-to-Tray'],
    ['io_trashtray_rows', '20'], // not the I/O page's 15 and 5
    ['io_trashtray_cols', '10'],
    ['io_reelout_cell_clearance', '8'],
    ['automatic_multipick', '4'],
    ['automatic_multipick_in', '2'],
    ['automatic_device_maximum_wait', '300'],
    ['motion_auto_height_cfg_axis_z', '0.005 0.005 0.005'],
    ['motion_move_cfg_axis_x', '0.500 0.500 0.500'],
    ['motion_pp_place_descend_cfg_z_at_socket', '1.000 1.000 1.000'],
    ['motion_pp_place_gap_at_correction', '-1'],
    ['motion_pp_pick_gap_at_socket', '1'],
    ['reelin_ele_wait_time', '1000'],
    ['reelin_ele_timing_pulse_width', '10'],
    ['laser_marker_clearance', '40'],
    ['tube_out_cell_wait', '2000'],
  ];
  for (const [name, value] of defaults) {
    it(`${name} defaults to ${JSON.stringify(value)}`, () => assert.equal(RESET_SET[name], value));
  }
});

describe('configuration page: stored values', () => {
  it('overlays an options answer on the values, keeping members the page never shows', () => {
    const merged = mergeOptions(RESET_SET, { io_pick_angle: '90', machine_info: { model: 'vantrel/tk51' }, correction_site_mounted: '0' });
    assert.equal(merged.io_pick_angle, '90');
    assert.deepEqual(merged.machine_info, { model: 'vantrel/tk51' });
    assert.equal(merged.correction_site_mounted, '0');
    assert.equal(merged.io_place_angle, '0');
    assert.equal(RESET_SET.io_pick_angle, '0');
  });

  it('leaves the values alone for an answer that is not an object', () => {
    for (const answer of ['', 'ok', null, [], 3]) assert.equal(mergeOptions(RESET_SET, answer), RESET_SET);
  });

  it('stores toggles as "1"/"0", choices as their id and texts as typed', () => {
    const cases = [
      [true, '1'],
      [false, '0'],
      [{ id: '4', text: '4' }, '4'],
      [{ id: '2', text: 'High' }, '2'],
      ['', ''],
      [' 7 ', ' 7 '],
    ];
    for (const [reported, stored] of cases) assert.equal(storedText(reported), stored, JSON.stringify(reported));
  });
});
