import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  applyEdit,
  CHECKS,
  joinPair,
  LOAD_NAMES,
  mergeAnswer,
  pickSide,
  shownBoxes,
  shownSides,
  splitPair,
  START_VALUES,
} from '../pages/machine/io.js';

describe('I/O page: field checks at their edges', () => {
  // [field, text, admitted]
  const cases = [
    ['io_reelin_cell_number', '1', true],
    ['io_reelin_cell_number', '2', false], // of whole numbers only 1
    ['io_reelin_cell_number', '0', false],
    ['io_reelin_cell_number', '', false],
    ['io_reelout_cell_number', '1', true],
    ['io_reelout_cell_number', '4', true],
    ['io_reelout_cell_number', '5', false],
    ['io_reelout_cell_number', '0', false],
    ['io_reelout_capacity', '0', true],
    ['io_reelout_capacity', '', true],
    ['io_reelout_capacity', '99999', true],
    ['io_reelout_capacity', '100000', false], // the start value cannot be typed back
    ['io_reelout_capacity', '-1', false],
    ['io_tubein_cell_number', '1', true],
    ['io_tubein_cell_number', '8', true],
    ['io_tubein_cell_number', '9', false],
    ['io_tubeout_cell_number', '8', true],
    ['io_tubeout_cell_number', '9', false],
    ['io_tubeout_cell_number', '0', false],
    ['io_tubeout_capacity', '9999', true],
    ['io_tubeout_capacity', '10000', false],
    ['io_tubeout_capacity', '', true],
    ['io_trashtray_rows', '1', true],
    ['io_trashtray_rows', '19', true],
    ['io_trashtray_rows', '20', false],
    ['io_trashtray_cols', '19', true],
    ['io_trashtray_cols', '20', false],
    ['io_trashtray_cols', '0', false],
    ['io_tray_rows', '1', true],
    ['io_tray_rows', '119', true],
    ['io_tray_rows', '120', false],
    ['io_tray_rows', '0', false],
    ['io_tray_cols', '119', true],
    ['io_tray_cols', '120', false],
    ['io_ancillary_tray_rows', '119', true],
    ['io_ancillary_tray_rows', '120', false],
    ['io_ancillary_tray_rows', '', false],
    ['io_ancillary_tray_cols', '120', false],
  ];
  for (const [field, text, admitted] of cases) {
    it(`${field} ${admitted ? 'admits' : 'refuses'} ${JSON.stringify(text)}`, () => {
      assert.equal(typeof CHECKS[field], 'function', `${field} has no check`);
      assert.equal(CHECKS[field](text), admitted);
    });
  }

  it('every value the page shows has a check, and no other option has one', () => {
    const shown = [
      'io_tray_rows', 'io_tray_cols', 'io_reelin_cell_number', 'io_reelout_cell_number', 'io_reelout_capacity',
      'io_tubein_cell_number', 'io_tubeout_cell_number', 'io_tubeout_capacity', 'io_trashtray_rows',
      'io_trashtray_cols', 'io_ancillary_tray_rows', 'io_ancillary_tray_cols',
    ];
    assert.deepEqual(Object.keys(CHECKS).sort(), shown.sort());
  });
});

describe('I/O page: start values and the load request', () => {
  it('asks for the 22 names in the machine\'s order, machine_info last', () => {
    assert.deepEqual(LOAD_NAMES, [
      'io_pick_angle', 'io_place_angle', 'io_place_angle_at_ng', 'io_reelin_capacity', 'io_reelin_cell_number',
      'io_reelout_capacity', 'io_reelout_cell_number', 'io_trashtray_cols', 'io_trashtray_rows', 'io_tray_cols',
      'io_tray_rows', 'io_tubein_capacity', 'io_tubein_cell_number', 'io_tubeout_capacity', 'io_tubeout_cell_number',
      'machine_io', 'tray_as_trash', 'tray_inf_io', 'use_ancillary_tray', 'io_ancillary_tray_cols',
      'io_ancillary_tray_rows', 'machine_info',
    ]);
  });

  it('starts with a string for each of the 21 options it asks for, and nothing else', () => {
    assert.deepEqual(Object.keys(START_VALUES).sort(), LOAD_NAMES.filter((n) => n !== 'machine_info').sort());
    for (const [name, value] of Object.entries(START_VALUES)) assert.equal(typeof value, 'string', name);
    assert.equal(START_VALUES.io_reelout_cell_clearance, undefined);
  });

  it('starts as Tray-to-Tray with its own NG tray size and the flags as "1"/"0"', () => {
    const { machine_io, io_trashtray_rows, io_trashtray_cols, tray_as_trash, tray_inf_io, use_ancillary_tray } = START_VALUES;
    assert.deepEqual(
      [machine_io, io_trashtray_rows, io_trashtray_cols, tray_as_trash, tray_inf_io, use_ancillary_tray],
      ['Tray-to-Tray', '15', '5', '0', '1', '0'],
    );
  });

  it('merges an answer: its members replace and add, the rest keeps its start value', () => {
    const info = { model: 'vantrel/tk50', serial: 'S1' };
    const merged = mergeAnswer(START_VALUES, { io_tray_rows: '30', machine_info: info, extra: 'kept' });
    assert.equal(merged.io_tray_rows, '30');
    assert.deepEqual(merged.machine_info, info);
    assert.equal(merged.extra, 'kept');
    assert.equal(merged.io_tray_cols, '10');
    assert.equal(START_VALUES.io_tray_rows, '20', 'start values untouched');
    assert.deepEqual(Object.keys(merged).slice(0, 21), Object.keys(START_VALUES)); // start order first
  });

  it('ignores an answer that is not an object', () => {
    for (const answer of ['<html>', null, ['machine_io'], 7, undefined]) assert.equal(mergeAnswer(START_VALUES, answer), START_VALUES);
  });
});

describe('I/O page: medium pair', () => {
  // [machine_io, input, output]
  const splits = [
    ['Tray-to-Tray', 'tray', 'tray'],
    ['TapeIn-to-Tray', 'reel_in', 'tray'],
    ['TubeIn-to-TapeOut', 'tube_in', 'reel_out'],
    ['TapeIn-to-TubeOut', 'reel_in', 'tube_out'],
    ['Tray-to-TubeOut', 'tray', 'tube_out'],
    ['TapeOut-to-TapeIn', null, null], // each word on the wrong side
    ['tray-to-tray', null, null], // words are case-sensitive
    ['Tray-To-Tray', null, null],
    ['Tray', null, null], // no joint at all
    ['', null, null],
    [null, null, null],
    [undefined, null, null],
    ['Tray-to-', 'tray', null],
    ['-to-TapeOut', null, 'reel_out'],
    ['Tray-to-Tray-to-TubeOut', null, 'tube_out'], // the last joint splits
    ['TubeIn-to-Tray-to-', null, null],
    ['Tray-to-Spool', 'tray', null],
  ];
  for (const [pair, input, output] of splits) {
    it(`splits ${JSON.stringify(pair)} into ${input} and ${output}`, () => {
      assert.deepEqual(splitPair(pair), { input, output });
    });
  }

  it('joins the nine pairs from short names and splits them back', () => {
    const joined = [];
    for (const input of ['tray', 'reel_in', 'tube_in']) {
      for (const output of ['tray', 'reel_out', 'tube_out']) {
        const pair = joinPair(input, output);
        joined.push(pair);
        assert.deepEqual(splitPair(pair), { input, output });
      }
    }
    assert.deepEqual(joined, [
      'Tray-to-Tray', 'Tray-to-TapeOut', 'Tray-to-TubeOut',
      'TapeIn-to-Tray', 'TapeIn-to-TapeOut', 'TapeIn-to-TubeOut',
      'TubeIn-to-Tray', 'TubeIn-to-TapeOut', 'TubeIn-to-TubeOut',
    ]);
  });

  it('refuses to join a short name of the wrong side', () => {
    assert.throws(() => joinPair('reel_out', 'tray'));
    assert.throws(() => joinPair('tray', 'reel_in'));
    assert.throws(() => joinPair(null, 'tray'));
  });

  // [stored pair, picks in order as [side, short], pair after each pick, radios after the last]
  const sequences = [
    ['Tray-to-Tray', [['input', 'reel_in'], ['output', 'tube_out']], ['TapeIn-to-Tray', 'TapeIn-to-TubeOut'], ['reel_in', 'tube_out']],
    ['TubeIn-to-TapeOut', [['output', 'tray'], ['input', 'tray']], ['TubeIn-to-Tray', 'Tray-to-Tray'], ['tray', 'tray']],
    // an unreadable pair stays as it is until both sides are settled
    ['Bogus', [['input', 'tray'], ['output', 'reel_out']], ['Bogus', 'Tray-to-TapeOut'], ['tray', 'reel_out']],
    ['Tray-to-Spool', [['input', 'tube_in'], ['output', 'tray']], ['Tray-to-Spool', 'TubeIn-to-Tray'], ['tube_in', 'tray']],
    ['Tray-to-Spool', [['output', 'tube_out']], ['Tray-to-TubeOut'], ['tray', 'tube_out']],
    ['', [['input', 'reel_in'], ['input', 'tube_in']], ['', ''], ['tube_in', null]],
  ];
  for (const [start, picks, pairs, radios] of sequences) {
    it(`from ${JSON.stringify(start)}, picking ${picks.map((p) => p.join(' ')).join(' then ')}`, () => {
      let state = { pair: start, picks: {} };
      picks.forEach(([side, short], i) => {
        state = pickSide(state.pair, state.picks, side, short);
        assert.equal(state.pair, pairs[i], `after pick ${i + 1}`);
      });
      assert.deepEqual(shownSides(state.pair, state.picks), { input: radios[0], output: radios[1] });
      if (splitPair(state.pair).input && splitPair(state.pair).output) assert.deepEqual(state.picks, {});
    });
  }
});

describe('I/O page: boxes below the header', () => {
  const tk = (n) => ({ model: `vantrel/tk${n}` });
  const boxesOf = (changes) => {
    const values = { ...START_VALUES, ...changes };
    return shownBoxes(values, shownSides(values.machine_io));
  };
  // [changes to the start values, boxes]
  const cases = [
    [{}, ['config_tray', 'config_trash_tray']],
    [{ machine_io: 'TapeIn-to-Tray' }, ['config_tray', 'config_reel_in', 'config_trash_tray']],
    [{ machine_io: 'TapeIn-to-TubeOut' }, ['config_tray', 'config_reel_in', 'config_tube_out', 'config_trash_tray']],
    [{ machine_io: 'TubeIn-to-TapeOut' }, ['config_tray', 'config_reel_out', 'config_tube_in', 'config_trash_tray']],
    [{ machine_io: 'Bogus' }, ['config_tray', 'config_trash_tray']],
    [{ machine_info: tk(50) }, ['config_tray', 'config_trash_tray', 'use_ancillary_tray']],
    [{ machine_info: tk(50), use_ancillary_tray: '1' }, ['config_tray', 'config_trash_tray', 'use_ancillary_tray', 'ancillary_tray']],
    [{ machine_info: tk(50), use_ancillary_tray: 'yes' }, ['config_tray', 'config_trash_tray', 'use_ancillary_tray']],
    [{ machine_info: tk(50), use_ancillary_tray: '1', machine_io: 'TapeIn-to-Tray' }, ['config_tray', 'config_reel_in', 'config_trash_tray']],
    [{ machine_info: tk(50), use_ancillary_tray: '1', machine_io: 'Tray-to-TubeOut' }, ['config_tray', 'config_tube_out', 'config_trash_tray']],
    [{ machine_info: tk(51), use_ancillary_tray: '1' }, ['config_tray', 'config_trash_tray']],
    [{ machine_info: tk(52), use_ancillary_tray: '1' }, ['config_tray', 'config_trash_tray']],
    [{ machine_info: tk(53), use_ancillary_tray: '1' }, ['config_tray', 'config_trash_tray']],
    [{ machine_info: 'vantrel/tk50', use_ancillary_tray: '1' }, ['config_tray', 'config_trash_tray']],
    [{ machine_info: null, use_ancillary_tray: '1' }, ['config_tray', 'config_trash_tray']],
    [{ model: 'vantrel/tk50', use_ancillary_tray: '1' }, ['config_tray', 'config_trash_tray']],
  ];
  for (const [changes, boxes] of cases) {
    it(`${JSON.stringify(changes)} -> ${boxes.slice(1, -1).join(', ') || 'tray boxes only'}`, () => {
      assert.deepEqual(boxesOf(changes), boxes);
    });
  }

  it('a side picked while the pair is unreadable decides its boxes', () => {
    const sides = shownSides('Bogus', { input: 'tube_in' });
    assert.deepEqual(shownBoxes({ ...START_VALUES, machine_io: 'Bogus' }, sides), ['config_tray', 'config_tube_in', 'config_trash_tray']);
  });
});

describe('I/O page: edits', () => {
  it('tray rows carry over to the ancillary columns, other fields only change themselves', () => {
    const rows = applyEdit(START_VALUES, 'io_tray_rows', '30');
    assert.equal(rows.io_tray_rows, '30');
    assert.equal(rows.io_ancillary_tray_cols, '30');
    const cols = applyEdit(START_VALUES, 'io_tray_cols', '30');
    assert.equal(cols.io_ancillary_tray_cols, START_VALUES.io_ancillary_tray_cols);
    const anc = applyEdit(START_VALUES, 'io_ancillary_tray_rows', '7');
    assert.deepEqual(anc, { ...START_VALUES, io_ancillary_tray_rows: '7' });
    assert.equal(START_VALUES.io_tray_rows, '20', 'no edit changes the values it was given');
  });

  it('toggles store "1" and "0"', () => {
    assert.equal(applyEdit(START_VALUES, 'tray_as_trash', true).tray_as_trash, '1');
    assert.equal(applyEdit(START_VALUES, 'tray_inf_io', false).tray_inf_io, '0');
  });

  it('typed texts are stored as typed', () => {
    assert.equal(applyEdit(START_VALUES, 'io_tubeout_capacity', ' 50').io_tubeout_capacity, ' 50');
    assert.equal(applyEdit(START_VALUES, 'io_reelout_capacity', '').io_reelout_capacity, '');
  });
});
