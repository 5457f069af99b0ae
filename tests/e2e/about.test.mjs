// The about page: a title and one list item per member of the machine's software facts,
// in the order the machine gave them; " nothing " and a line saying why (no alert) when
// its answer can't be used.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { settledText, textOf, textsOf, until, useStack } from './harness.mjs';

const TITLE = { en: 'About Software', zh: '关于软件' };
const UNUSABLE = { en: "The machine's answer could not be used: the connection broke off.", zh: '无法使用机器的回答：连接中断。' };
const HEADING = ':is(h1, h2, h3, h4, h5, h6)';

describe('about page', { timeout: 90000 }, () => {
  const stack = useStack();

  // What the list must read, from the machine's own answer: " name:value " per member.
  const expectedItems = async () => {
    const { payload } = await stack.sim.api('query/help_about');
    return Object.entries(payload).map(([name, value]) => ` ${name}:${value} `);
  };

  // The items once the answer is in (the list holds " nothing " until then).
  const listedItems = async (view, count) => {
    await settledText(view.page, 'ul', (t) => !t.includes(' nothing '));
    const items = await textsOf(view.page, 'ul > li');
    assert.equal(items.length, count, `items: ${JSON.stringify(items)}`);
    return items;
  };

  for (const lang of ['en', 'zh']) {
    test(`lists every fact in the machine's order (${lang})`, async () => {
      const expected = await expectedItems();
      assert.ok(expected.length >= 3, 'the machine reports several facts');
      const view = await stack.open('/about.html', { lang });
      try {
        assert.equal(await settledText(view.page, HEADING, TITLE[lang]), TITLE[lang]);
        assert.deepEqual(await listedItems(view, expected.length), expected);
        assert.deepEqual(view.dialogs, []);
        assert.deepEqual(view.pageErrors, []);
      } finally {
        await view.close();
      }
    });
  }

  test('shows what the machine says now, not what it said before', async () => {
    await stack.sim.control('model', { model: 'vantrel/tk53' });
    try {
      const expected = await expectedItems();
      assert.ok(expected.includes(' Model:vantrel/tk53 '), `machine facts: ${JSON.stringify(expected)}`);
      const view = await stack.open('/about.html');
      try {
        assert.deepEqual(await listedItems(view, expected.length), expected);
      } finally {
        await view.close();
      }
    } finally {
      await stack.sim.reset();
    }
  });

  for (const lang of ['en', 'zh']) {
    test(`machine answering badly: no alert, a line saying why, the list says " nothing " (${lang})`, async () => {
      await stack.sim.setHttpMode('off');
      try {
        const view = await stack.open('/about.html', { lang });
        try {
          const line = '.machine-status [role="alert"]';
          await until(() => textOf(view.page, line), { message: 'nothing said' });
          assert.equal(await textOf(view.page, line), UNUSABLE[lang]);
          assert.deepEqual(view.dialogs, []);
          assert.equal(await settledText(view.page, HEADING, TITLE[lang]), TITLE[lang]);
          assert.deepEqual(await textsOf(view.page, 'ul > li'), [' nothing ']);
        } finally {
          await view.close();
        }
      } finally {
        await stack.sim.setHttpMode('normal');
      }
    });
  }
});
