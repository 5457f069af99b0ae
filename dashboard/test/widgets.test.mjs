import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { choiceOutcome, editOutcome, isFlipKey } from '../shared/widgets.js';
import { below, range } from '../shared/range.js';
import { clickButtonOK } from '../shared/button-ok.js';

describe('inline value: what an ended edit reports', () => {
  // [shown, typed, check, reported]
  const cases = [
    ['20', '30', range(1, 120), '30'],
    ['20', '120', range(1, 120), null], // check fails: old value stays
    ['20', 'abc', range(1, 120), null],
    ['20', '20', range(1, 120), null], // unchanged: nothing reported
    ['20', ' 20', range(1, 120), ' 20'], // different text, passes the check
    ['5', '05', below(10), '05'], // a string, never a number
    ['1', '', null, ''], // a field without check may be cleared
    ['1', '', range(1, 5), null], // empty reads 0, below the range
    ['0', '', below(10), ''],
  ];
  for (const [shown, typed, check, reported] of cases) {
    it(`shown ${JSON.stringify(shown)}, typed ${JSON.stringify(typed)} -> ${JSON.stringify(reported)}`, () => {
      const out = editOutcome(shown, typed, check);
      assert.equal(out, reported);
      if (out !== null) assert.equal(typeof out, 'string');
    });
  }
});

describe('inline toggle: which keys flip it', () => {
  const cases = [
    [{ key: 'Enter' }, true],
    [{ key: ' ' }, true],
    [{ key: 'Spacebar' }, true], // older engines' name for Space
    [{ key: 'Escape' }, false], // someone leaving must not change the machine
    [{ key: 'Esc' }, false],
    [{ key: 'y' }, false],
    [{ key: 'n' }, false],
    [{ key: 'ArrowDown' }, false],
    [{ key: 'Backspace' }, false],
    [{ key: 'Tab' }, false], // leaves focus moving through the page
    [{ key: 'Tab', shiftKey: true }, false],
    [{ key: 'Shift' }, false],
    [{ key: 'Control' }, false],
    [{ key: 'r', ctrlKey: true }, false], // a browser shortcut
    [{ key: 'Enter', ctrlKey: true }, false],
    [{ key: 'Enter', repeat: true }, false],
    [{ key: ' ', repeat: true }, false],
  ];
  for (const [event, flips] of cases) {
    it(`${JSON.stringify(event)} ${flips ? 'flips' : 'does not flip'}`, () => {
      assert.equal(isFlipKey(event), flips);
    });
  }
});

describe('inline choice: what a choice reports', () => {
  const entries = [
    { id: '0', text: 'Low' },
    { id: '1', text: 'Medium' },
    { id: '2', text: 'High' },
  ];
  it('reports the whole entry, id and text, when another one is chosen', () => {
    assert.deepEqual(choiceOutcome(entries, 0, 2), { id: '2', text: 'High' });
    assert.deepEqual(choiceOutcome(entries, 2, 0), { id: '0', text: 'Low' });
  });
  it('reports nothing for the current entry or no choice at all', () => {
    assert.equal(choiceOutcome(entries, 1, 1), null);
    assert.equal(choiceOutcome(entries, 1, -1), null); // list left without a selection
    assert.equal(choiceOutcome(entries, 1, 3), null);
  });
  it('reports any entry when the shown value has none', () => {
    assert.deepEqual(choiceOutcome(entries, 5, 1), { id: '1', text: 'Medium' });
  });
});

describe('ButtonOK click', () => {
  const doc = (elements) => ({ getElementById: (id) => elements[id] || null });
  it('clicks the element with id ButtonOK once when the document has one', () => {
    let clicks = 0;
    const other = { click: () => assert.fail('clicked the wrong button') };
    assert.equal(clickButtonOK(doc({ ButtonOK: { click: () => clicks++ }, ButtonCancel: other })), true);
    assert.equal(clicks, 1);
  });
  it('does nothing, without failing, when there is none', () => {
    assert.equal(clickButtonOK(doc({})), false);
  });
});
