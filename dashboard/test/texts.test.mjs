import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import * as en from '../texts/en.js';
import * as zh from '../texts/zh.js';
import { aboutItems } from '../pages/about/items.js';

describe('text tables', () => {
  it('hold the same groups and keys in both variants, every text non-empty', () => {
    assert.deepEqual(Object.keys(zh).sort(), Object.keys(en).sort());
    for (const group of Object.keys(en)) {
      assert.deepEqual(Object.keys(zh[group]).sort(), Object.keys(en[group]).sort(), `group ${group}`);
      for (const table of [en, zh]) {
        for (const [key, text] of Object.entries(table[group])) {
          assert.ok(typeof text === 'string' && text.length > 0, `${group}.${key}`);
        }
      }
    }
  });

  it('the two warnings differ in their warning text only', () => {
    for (const table of [en, zh]) {
      const { text: a, ...restA } = table.warning;
      const { text: b, ...restB } = table.z_warning;
      assert.notEqual(a, b);
      assert.deepEqual(restA, restB);
    }
  });
});

describe('about list', () => {
  it('shows " nothing " without a payload', () => {
    for (const payload of [null, undefined, 'text', 3]) assert.deepEqual(aboutItems(payload), [' nothing ']);
  });

  it('lists one " name:value " per member, in the answer\'s order', () => {
    const payload = JSON.parse('{"Serial":"VT-00417","Firmware":"3.7.2","Build date":"2026-03-02"}');
    assert.deepEqual(aboutItems(payload), [' Serial:VT-00417 ', ' Firmware:3.7.2 ', ' Build date:2026-03-02 ']);
  });

  it('writes numbers, flags, null and nested values readably', () => {
    assert.deepEqual(aboutItems({ a: 1, b: false, c: null, d: { x: [1, 'y'] } }), [
      ' a:1 ',
      ' b:false ',
      ' c:null ',
      ' d:{"x":[1,"y"]} ',
    ]);
  });

  it('an empty payload lists nothing at all', () => {
    assert.deepEqual(aboutItems({}), []);
  });
});
