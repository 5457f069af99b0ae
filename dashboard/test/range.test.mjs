import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { below, inRange, range, readNumber } from '../shared/range.js';

describe('range check', () => {
  // [field, text, admitted]
  const cases = [
    // range 1 to 5: lower bound in, upper bound out
    ['1..5', '1', true],
    ['1..5', '4', true],
    ['1..5', '4.999', true],
    ['1..5', '5', false],
    ['1..5', '0.999', false],
    ['1..5', '', false], // empty reads 0
    ['1..5', '   ', false],
    ['1..5', '  3  ', true], // blanks around
    ['1..5', '\t2\n', true],
    ['1..5', '3.', true],
    ['1..5', '+2', true],
    ['1..5', '2.50', true],
    ['1..5', 'abc', false],
    ['1..5', '3a', false],
    ['1..5', '1 2', false],
    ['1..5', '1e0', false], // no exponent notation
    ['1..5', '0x2', false], // no hex
    ['1..5', 'Infinity', false],
    ['1..5', 'NaN', false],
    ['1..5', '--2', false],
    ['1..5', '.', false],
    // range 1 to 2 admits only 1 of the whole numbers
    ['1..2', '1', true],
    ['1..2', '2', false],
    ['1..2', '1.5', true],
    // negative lower bounds
    ['-720..720', '-720', true],
    ['-720..720', '-720.1', false],
    ['-720..720', '719.99', true],
    ['-720..720', '720', false],
    ['-10..10', '-10', true],
    ['-10..10', '10', false],
    ['-10..10', '-.5', true],
    // below 10000
    ['<10000', '', true],
    ['<10000', ' ', true],
    ['<10000', '0', true],
    ['<10000', '-0', true],
    ['<10000', '9999', true],
    ['<10000', '9999.99', true],
    ['<10000', '10000', false],
    ['<10000', '-1', false],
    ['<10000', '-0.001', false],
    ['<100000', '99999', true],
    ['<100000', '100000', false],
  ];
  const checks = {
    '1..5': range(1, 5),
    '1..2': range(1, 2),
    '-720..720': range(-720, 720),
    '-10..10': range(-10, 10),
    '<10000': below(10000),
    '<100000': below(100000),
  };
  for (const [field, text, admitted] of cases) {
    it(`${field} ${admitted ? 'admits' : 'refuses'} ${JSON.stringify(text)}`, () => {
      assert.equal(checks[field](text), admitted);
    });
  }

  it('agrees with inRange for the same bounds', () => {
    for (const text of ['0', '1', '4.5', '5', '', 'x']) assert.equal(range(1, 5)(text), inRange(text, 1, 5));
  });

  it('reads numbers the way the check sees them', () => {
    assert.equal(readNumber(''), 0);
    assert.equal(readNumber(null), 0);
    assert.equal(readNumber(' 7.25 '), 7.25);
    assert.equal(readNumber('-3'), -3);
    assert.ok(Number.isNaN(readNumber('1e3')));
    assert.ok(Number.isNaN(readNumber('12a')));
  });
});
