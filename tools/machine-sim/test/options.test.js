'use strict';

const { describe, it, before, after, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { startSim, api, postJson, control } = require('../lib/harness');

// The option names the dashboard reads and writes, by group.
const OPTION_GROUPS = {
  io: [
    'machine_io', 'io_tray_rows', 'io_tray_cols', 'io_trashtray_rows', 'io_trashtray_cols',
    'io_reelin_cell_number', 'io_reelin_capacity', 'io_reelout_cell_number', 'io_reelout_capacity',
    'io_reelout_cell_clearance', 'io_tubein_cell_number', 'io_tubein_capacity', 'io_tubeout_cell_number',
    'io_tubeout_capacity', 'io_pick_angle', 'io_place_angle', 'io_place_angle_at_ng', 'tray_as_trash',
    'tray_inf_io', 'use_ancillary_tray', 'io_ancillary_tray_rows', 'io_ancillary_tray_cols',
  ],
  automatic: [
    'automatic_correction', 'automatic_device', 'automatic_device_max_fail_in_row',
    'automatic_device_maximum_wait', 'automatic_multipick', 'automatic_multipick_in',
    'automatic_socket_recorrection', 'automatic_stop_at_ng_full', 'automatic_vision', 'automatic_vision_mode',
    'automatic_wait_at_image_grab', 'automatic_warn_at_device_disable',
  ],
  machine: ['machine_buzz', 'machine_speed', 'laser_marker_clearance'],
  triples: [
    'motion_auto_height_cfg_axis_z', 'motion_cfg_axis_r', 'motion_ix_cfg_axis_x', 'motion_ix_cfg_axis_y',
    'motion_move_cfg_axis_r', 'motion_move_cfg_axis_x', 'motion_move_cfg_axis_y', 'motion_move_cfg_axis_z',
    'motion_pp_pick_ascend_cfg_z_at_correction', 'motion_pp_pick_ascend_cfg_z_at_slot',
    'motion_pp_pick_ascend_cfg_z_at_socket', 'motion_pp_pick_descend_cfg_z_at_correction',
    'motion_pp_pick_descend_cfg_z_at_slot', 'motion_pp_pick_descend_cfg_z_at_socket',
    'motion_pp_place_ascend_cfg_z_at_correction', 'motion_pp_place_ascend_cfg_z_at_slot',
    'motion_pp_place_ascend_cfg_z_at_socket', 'motion_pp_place_descend_cfg_z_at_correction',
    'motion_pp_place_descend_cfg_z_at_slot', 'motion_pp_place_descend_cfg_z_at_socket',
  ],
  pickPlace: [
    'motion_pick_place_mode',
    ...['correction', 'slot', 'socket'].flatMap((at) => [
      `motion_pp_pick_gap_at_${at}`, `motion_pp_pick_wait_at_${at}`, `motion_pp_pick_stable_time_at_${at}`,
      `motion_pp_place_gap_at_${at}`, `motion_pp_place_wait_at_${at}`, `motion_pp_place_puff_time_at_${at}`,
      `motion_pp_place_stable_time_at_${at}`,
    ]),
  ],
  tolerances: ['multipick', 'multipick_in', 'unattended'].flatMap((k) => ['x', 'y', 'z'].map((a) => `${k}_tolerance_${a}`)),
  feeders: [
    'reelin_air_pull_time', 'reelin_air_push_time', 'reelin_ele_wait_time', 'reelin_ele_timing_pulse_width',
    'reelout_timing_high', 'reelout_timing_wait', 'reelout_timing_timeout', 'tube_in_cell_wait',
    'tube_out_cell_wait', 'clamp_on_wait', 'clamp_off_wait',
  ],
  vision: [
    'vision_scenario_identity_et', 'vision_scenario_input_cell_et', 'vision_scenario_output_cell_et',
    'vision_scenario_socket_cell_et', 'vision_scenario_footprint_et',
  ],
};
const ALL_NAMES = Object.values(OPTION_GROUPS).flat();

// What the I/O configuration page asks for, in its order.
const IO_PAGE_NAMES = [
  'io_pick_angle', 'io_place_angle', 'io_place_angle_at_ng', 'io_reelin_capacity', 'io_reelin_cell_number',
  'io_reelout_capacity', 'io_reelout_cell_number', 'io_trashtray_cols', 'io_trashtray_rows', 'io_tray_cols',
  'io_tray_rows', 'io_tubein_capacity', 'io_tubein_cell_number', 'io_tubeout_capacity', 'io_tubeout_cell_number',
  'machine_io', 'tray_as_trash', 'tray_inf_io', 'use_ancillary_tray', 'io_ancillary_tray_cols',
  'io_ancillary_tray_rows', 'machine_info',
];

const MEDIUM_PAIR_RE = /^(Tray|TapeIn|TubeIn)-to-(Tray|TapeOut|TubeOut)$/;

async function getOptions(sim) {
  const res = await api(sim, 'other/options');
  assert.equal(res.status, 200);
  return res.json;
}

describe('options', () => {
  let sim;
  before(async () => {
    sim = await startSim(['--ping-ms', '0']);
  });
  after(() => sim.stop());
  beforeEach(() => control(sim, 'reset'));

  it('holds every option the dashboard uses, as strings in their expected forms', async () => {
    const options = await getOptions(sim);
    const missing = ALL_NAMES.filter((n) => !(n in options));
    assert.deepEqual(missing, []);
    for (const name of ALL_NAMES) assert.equal(typeof options[name], 'string', name);
    for (const name of OPTION_GROUPS.triples) assert.match(options[name], /^-?\d+\.\d{3} -?\d+\.\d{3} -?\d+\.\d{3}$/, name);
    for (const name of ['tray_as_trash', 'tray_inf_io', 'use_ancillary_tray', 'automatic_device', 'automatic_vision']) {
      assert.ok(['0', '1'].includes(options[name]), `${name} is not a flag`);
    }
    assert.match(options.machine_io, MEDIUM_PAIR_RE);
    assert.equal(typeof options.machine_info, 'object');
    assert.match(options.machine_info.model, /^vantrel\/tk5[0-3]$/);
    assert.ok('correction_site_mounted' in options);
  });

  describe('options_with', () => {
    const cases = [
      { name: 'the I/O page list', body: IO_PAGE_NAMES, keys: IO_PAGE_NAMES },
      { name: 'one name', body: ['machine_speed'], keys: ['machine_speed'] },
      { name: 'unknown names are left out', body: ['machine_io', 'no_such_option'], keys: ['machine_io'] },
      { name: 'an empty list', body: [], keys: [] },
    ];
    for (const c of cases) {
      it(c.name, async () => {
        const all = await getOptions(sim);
        const res = await postJson(sim, 'other/options_with', c.body);
        assert.equal(res.status, 200);
        assert.deepEqual(Object.keys(res.json).sort(), [...c.keys].sort());
        for (const k of c.keys) assert.deepEqual(res.json[k], all[k], k);
      });
    }

    it('refuses bodies that are not a list of names', async () => {
      for (const body of ['{"machine_io":1}', '["machine_io", 3]', 'machine_io', '']) {
        const res = await postJson(sim, 'other/options_with', body);
        assert.equal(res.status, 400, body);
        assert.equal(typeof res.json.error, 'string', body);
      }
    });
  });

  it('options_s stores one change, answers an object and reports the change everywhere', async () => {
    const before = await getOptions(sim);
    const next = before.machine_speed === '2' ? '1' : '2';
    const res = await postJson(sim, 'other/options_s', { machine_speed: next });
    assert.equal(res.status, 200);
    assert.equal(typeof res.json, 'object');
    assert.equal((await getOptions(sim)).machine_speed, next);
    const withRes = await postJson(sim, 'other/options_with', ['machine_speed', 'machine_buzz']);
    assert.deepEqual(withRes.json, { machine_speed: next, machine_buzz: before.machine_buzz });
  });

  it('options_s with a whole set answers the stored set', async () => {
    const before = await getOptions(sim);
    const set = { io_tray_rows: '33', reelin_air_pull_time: '250', motion_cfg_axis_r: '0.750 0.750 0.750' };
    const res = await postJson(sim, 'other/options_s', set);
    assert.equal(res.status, 200);
    const stored = await getOptions(sim);
    assert.deepEqual(res.json, stored);
    assert.deepEqual(stored, { ...before, ...set });
  });

  it('POST options stores the I/O page values but not the machine model', async () => {
    const loaded = (await postJson(sim, 'other/options_with', IO_PAGE_NAMES)).json;
    const edited = { ...loaded, machine_io: 'TapeIn-to-TubeOut', io_tray_rows: '30', io_ancillary_tray_cols: '30' };
    edited.machine_info = { ...loaded.machine_info, model: 'someone/else' };
    const res = await postJson(sim, 'other/options', edited);
    assert.equal(res.status, 200);
    assert.equal(typeof res.json, 'object');
    const after = (await postJson(sim, 'other/options_with', IO_PAGE_NAMES)).json;
    assert.deepEqual(after, { ...edited, machine_info: loaded.machine_info });
    assert.equal((await api(sim, 'option/machine_io')).json.value, 'TapeIn-to-TubeOut');
  });

  it('refuses a malformed store without changing anything', async () => {
    const before = await getOptions(sim);
    const bodies = ['[1,2]', 'not json', JSON.stringify({ io_tray_rows: '31', io_tray_cols: { n: 4 } })];
    for (const route of ['other/options', 'other/options_s']) {
      for (const body of bodies) {
        const res = await postJson(sim, route, body);
        assert.equal(res.status, 400, `${route} ${body}`);
        assert.equal(typeof res.json.error, 'string');
      }
    }
    assert.deepEqual(await getOptions(sim), before);
  });

  it('switches the machine model, or takes machine_info away', async () => {
    for (const model of ['vantrel/tk51', 'vantrel/tk53', 'other/x1']) {
      await control(sim, 'model', { model });
      const withRes = await postJson(sim, 'other/options_with', ['machine_info']);
      assert.equal(withRes.json.machine_info.model, model);
      assert.equal((await getOptions(sim)).machine_info.model, model);
    }
    await control(sim, 'model', { model: null });
    assert.equal('machine_info' in (await getOptions(sim)), false);
    assert.deepEqual((await postJson(sim, 'other/options_with', ['machine_info'])).json, {});
  });

  it('switches reelin_if in the machine configuration', async () => {
    const initial = (await api(sim, 'other/configs')).json;
    assert.equal(typeof initial.reelin_if, 'string');
    for (const kind of ['ele', 'electricity', 'rs232', 'remote', 'air']) {
      await control(sim, 'configs', { reelin_if: kind });
      assert.equal((await api(sim, 'other/configs')).json.reelin_if, kind);
    }
    await control(sim, 'configs', { reelin_if: null });
    const absent = (await api(sim, 'other/configs')).json;
    assert.equal('reelin_if' in absent, false);
    await control(sim, 'reset');
    assert.deepEqual((await api(sim, 'other/configs')).json, initial);
  });

  it("a reset brings back the configuration page's reset set, every member and value", async () => {
    const { RESET_SET } = require('../../../dashboard/pages/config/reset-set.js');
    await postJson(sim, 'other/options_s', Object.fromEntries(Object.keys(RESET_SET).map((name) => [name, '7'])));
    assert.equal((await getOptions(sim)).machine_io, '7');
    await control(sim, 'reset');
    const options = await getOptions(sim);
    for (const [name, value] of Object.entries(RESET_SET)) assert.equal(options[name], value, name);
  });

  it('reset restores options and model after changes', async () => {
    const initial = await getOptions(sim);
    await postJson(sim, 'other/options_s', { machine_buzz: '2', io_tray_cols: '7' });
    await control(sim, 'model', { model: 'vantrel/tk52' });
    assert.notDeepEqual(await getOptions(sim), initial);
    await control(sim, 'reset');
    assert.deepEqual(await getOptions(sim), initial);
  });
});
