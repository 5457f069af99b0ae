// The home page as a person opens it: the address "/" and one line with the machine's
// current input-to-output mode; when the machine is off or answers badly, no value and
// a line above saying why, never an alert naming the request.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ORIGIN, settledText, textOf, until, useStack } from './harness.mjs';

const LABEL = { en: 'I/O: ', zh: '进出料方式：' };
const UNUSABLE = { en: "The machine's answer could not be used: the connection broke off.", zh: '无法使用机器的回答：连接中断。' };

describe('index page', { timeout: 90000 }, () => {
  const stack = useStack();

  const machineIo = async () => (await stack.sim.api('option/machine_io')).value;

  for (const lang of ['en', 'zh']) {
    test(`"/" lands on the index page showing the machine's mode (${lang})`, async () => {
      const value = await machineIo();
      assert.ok(value, 'the machine reports a mode');
      const view = await stack.open('/', { lang });
      try {
        assert.equal(view.page.url(), `${ORIGIN}/index.html`);
        // the label, a blank, the value
        assert.equal(await settledText(view.page, '#root', `${LABEL[lang]} ${value}`), `${LABEL[lang]} ${value}`);
        assert.deepEqual(view.dialogs, []);
        assert.deepEqual(view.pageErrors, []);
        assert.deepEqual(view.blocked, [], 'the page reaches for nothing beyond the program');
      } finally {
        await view.close();
      }
    });
  }

  test('the line is one box, 600 by 100, in the middle of the window', async () => {
    const view = await stack.open('/');
    try {
      const { page } = view;
      await page.setViewport({ width: 1000, height: 700 });
      await settledText(page, '#root', (t) => t.startsWith(LABEL.en));
      const boxes = await page.$$eval('body *', (els) =>
        els
          .filter((e) => getComputedStyle(e).borderTopStyle !== 'none' || parseFloat(getComputedStyle(e).borderTopLeftRadius) > 0)
          .map((e) => {
            const r = e.getBoundingClientRect();
            const s = getComputedStyle(e);
            return { text: e.textContent, middle: [r.left + r.width / 2, r.top + r.height / 2], width: s.width, height: s.height, radius: s.borderTopLeftRadius, font: s.fontSize };
          }),
      );
      assert.equal(boxes.length, 1, `one drawn box, not ${JSON.stringify(boxes)}`);
      assert.deepEqual(boxes[0], { text: boxes[0].text, middle: [500, 350], width: '600px', height: '100px', radius: '30px', font: '24px' });
      assert.ok(boxes[0].text.startsWith(LABEL.en));
    } finally {
      await view.close();
    }
  });

  test('the line follows the mode stored on the machine', async () => {
    await stack.sim.api('other/options', { machine_io: 'Reel-to-Tube' });
    try {
      const view = await stack.open('/index.html');
      try {
        assert.equal(await settledText(view.page, '#root', 'I/O:  Reel-to-Tube'), 'I/O:  Reel-to-Tube');
      } finally {
        await view.close();
      }
    } finally {
      await stack.sim.reset();
    }
  });

  for (const lang of ['en', 'zh']) {
    test(`machine answering badly: no value, no alert, the page says why without the request (${lang})`, async () => {
      await stack.sim.setHttpMode('off');
      try {
        const view = await stack.open('/', { lang });
        try {
          const line = '.machine-status [role="alert"]';
          await until(() => textOf(view.page, line), { message: 'nothing said' });
          assert.equal(await textOf(view.page, line), UNUSABLE[lang]);
          const text = await settledText(view.page, '#root', (t) => t.trim() === LABEL[lang].trim());
          assert.equal(text.trim(), LABEL[lang].trim());
          assert.deepEqual(view.dialogs, []);
        } finally {
          await view.close();
        }
      } finally {
        await stack.sim.setHttpMode('normal');
      }
    });
  }

  // Last: the machine is gone for the rest of this file.
  test('machine stopped: the notice naming the machine, no alert, and an empty value', async () => {
    await stack.sim.stop();
    const view = await stack.open('/');
    try {
      const notice = '.machine-notice';
      await until(() => textOf(view.page, notice), { message: 'no notice' });
      assert.ok((await textOf(view.page, notice)).includes(`127.0.0.1:${stack.sim.port}`));
      const text = await settledText(view.page, '#root', (t) => t.trim() === 'I/O:');
      assert.equal(text.trim(), 'I/O:');
      assert.ok(text.startsWith('I/O: '), `label with its blank: ${JSON.stringify(text)}`);
      assert.deepEqual(view.dialogs, []);
    } finally {
      await view.close();
    }
  });
});
