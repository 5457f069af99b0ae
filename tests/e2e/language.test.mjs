// Which language a browser gets: the one its Accept-Language weighs more (the earlier
// on a tie), not Chinese because some tag mentions it.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import * as en from '../../dashboard/texts/en.js';
import * as zh from '../../dashboard/texts/zh.js';
import { settledText, useStack } from './harness.mjs';

// [Accept-Language, the locale scripts see, the texts the page must be in]
const CHOICES = [
  ['en-US,en;q=0.9,zh-CN;q=0.8', 'en-US', en],
  ['zh-CN,zh;q=0.9,en;q=0.8', 'zh-CN', zh],
  ['en;q=0.5,zh;q=0.9', 'zh-CN', zh],
  // a list that merely mentions zh, last and lightest
  ['en-US,en;q=0.9,zh;q=0.1', 'en-US', en],
];

describe('language by Accept-Language', { timeout: 90000 }, () => {
  const stack = useStack();

  for (const [acceptLanguage, locale, texts] of CHOICES) {
    test(`"${acceptLanguage}" gets the ${texts === en ? 'English' : 'Chinese'} page`, async () => {
      const { value } = await stack.sim.api('option/machine_io');
      const view = await stack.open('/index.html', { lang: { locale, acceptLanguage } });
      try {
        const line = `${texts.index.label} ${value}`;
        assert.equal(await settledText(view.page, '#root', line), line);
        assert.deepEqual(view.dialogs, []);
        assert.deepEqual(view.pageErrors, []);
      } finally {
        await view.close();
      }
    });
  }
});
