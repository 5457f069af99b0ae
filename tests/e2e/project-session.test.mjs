// The project and session pages: one fixed sentence each, in both text variants, and
// the same whether or not the machine answers, since they ask it nothing.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { settledText, useStack } from './harness.mjs';

const SENTENCES = {
  project: {
    en: 'Project information, Project Quantity can be used to stop automatic programming.',
    zh: '请在此检查工程信息；工程绑定的数量可以用来控制自动烧录流程退出。',
  },
  session: {
    en: 'Session information, Session Quantity can be used to stop automatic programming.',
    zh: '请在此检查会话信息，会话的数量可以用来控制自动烧录流程退出。',
  },
};

describe('project and session pages', { timeout: 90000 }, () => {
  const stack = useStack();

  const sentenceOf = async (name, lang) => {
    const view = await stack.open(`/${name}.html`, { lang });
    try {
      const text = await settledText(view.page, '#root', (t) => t.trim() !== '', { kind: 'inner' });
      // A request the page should not make, and its alert, would come after the sentence.
      await new Promise((r) => setTimeout(r, 300));
      const asked = view.requests.filter((r) => r.includes('/api/'));
      return { text: text && text.trim(), dialogs: view.dialogs, errors: view.pageErrors, asked };
    } finally {
      await view.close();
    }
  };

  for (const name of ['project', 'session']) {
    for (const lang of ['en', 'zh']) {
      test(`${name} (${lang}) shows its sentence`, async () => {
        const seen = await sentenceOf(name, lang);
        assert.equal(seen.text, SENTENCES[name][lang]);
        assert.deepEqual(seen.dialogs, []);
        assert.deepEqual(seen.errors, []);
        assert.deepEqual(seen.asked, [], 'the page asks the machine nothing');
      });
    }
  }

  test('with the machine not answering both pages look the same and raise no alert', async () => {
    await stack.sim.setHttpMode('off');
    try {
      for (const name of ['project', 'session']) {
        for (const lang of ['en', 'zh']) {
          const seen = await sentenceOf(name, lang);
          assert.equal(seen.text, SENTENCES[name][lang], `${name} ${lang}`);
          assert.deepEqual(seen.dialogs, [], `${name} ${lang}`);
        }
      }
    } finally {
      await stack.sim.setHttpMode('normal');
    }
  });
});
