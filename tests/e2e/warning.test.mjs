// The two probing warnings in both text variants: caption, warning text over the
// emergency text, the two buttons; the window title stays English; nothing happens on
// a button press, since the host window owns the buttons.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { ORIGIN, textOf, until, useStack } from './harness.mjs';

const COMMON = {
  en: {
    caption: 'Warning!',
    emergency: 'Press EMERGENCY BUTTON with any error.',
    go: 'Ready to probe',
    hold: 'Not ready yet',
  },
  zh: {
    caption: '警告！',
    emergency: '在检测过程中发现异常，请立即使用急停开关。',
    go: '我确认可以开始！',
    hold: '等一下，我再确认下。',
  },
};

const WARNING_TEXT = {
  warning: {
    en: 'Air pressure sensor is used to probe height. Sensing failure might cause machine damage. Do make sure that I/C is inside socket slot.',
    zh: '测高动作使用吸嘴接触芯片产生的气压来检测高度，气压检测失败可能会造成设备损伤；请确保位置准确，并且料槽内有芯片；',
  },
  z_warning: {
    en: 'Air pressure sensor is used to probe height. Sensing failure might cause machine damage. Do make sure that target position is OK.',
    zh: '测高动作使用吸嘴接触芯片产生的气压来检测高度，气压检测失败可能会造成设备损伤；请确保位置准确；',
  },
};

// What is on screen, read once the script has filled the caption.
async function shown(page) {
  await until(async () => (await textOf(page, '#caption')) !== '', { message: 'caption filled' });
  return page.evaluate(() => {
    const inner = (id) => document.getElementById(id).innerText;
    const heading = document.querySelector('#caption h1');
    return {
      title: document.title,
      caption: heading ? heading.innerText : null,
      captionColor: heading ? getComputedStyle(heading).color : null,
      // the warning text and the emergency text on lines of their own
      msgLines: inner('msg').split('\n'),
      ok: inner('ButtonOK'),
      cancel: inner('ButtonCancel'),
      body: document.body.innerText,
    };
  });
}

describe('warning pages', { timeout: 90000 }, () => {
  const stack = useStack();

  for (const name of ['warning', 'z_warning']) {
    for (const lang of ['en', 'zh']) {
      test(`${name} (${lang}): caption, warning, emergency text and buttons`, async () => {
        const view = await stack.open(`/${name}.html`, { lang });
        try {
          const texts = COMMON[lang];
          const s = await shown(view.page);
          assert.equal(s.title, 'Warning!');
          assert.equal(s.caption, texts.caption);
          assert.equal(s.captionColor, 'rgb(255, 255, 255)');
          assert.deepEqual(s.msgLines, [WARNING_TEXT[name][lang], texts.emergency]);
          assert.equal(s.ok, texts.go);
          assert.equal(s.cancel, texts.hold);
          // the notice for very old browsers stays hidden in a current one
          assert.ok(!s.body.includes('outdated'), s.body);
          assert.deepEqual(view.pageErrors, []);
        } finally {
          await view.close();
        }
      });
    }
  }

  test('pressing either button changes nothing on the page and asks nothing of the machine', async () => {
    for (const name of ['warning', 'z_warning']) {
      const view = await stack.open(`/${name}.html`, { lang: 'zh' });
      try {
        const before = await shown(view.page);
        await view.page.locator('#ButtonOK').click();
        await view.page.locator('#ButtonCancel').click();
        await view.page.keyboard.press('Enter');
        // Anything the clicks set off would have shown by now.
        await new Promise((r) => setTimeout(r, 300));
        assert.equal(view.page.url(), `${ORIGIN}/${name}.html`);
        assert.deepEqual(await shown(view.page), before);
        assert.deepEqual(view.dialogs, []);
        const api = view.requests.filter((r) => r.includes('/api/'));
        assert.deepEqual(api, []);
      } finally {
        await view.close();
      }
    }
  });
});
