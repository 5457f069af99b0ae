// Every page, in both languages, fits the window's width at 1,024 and 800 px: nothing
// sticks out to the right (the reports page in each of its four views, with the
// simulated machine's long project lines).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { afterPaint, useStack } from './harness.mjs';

const PAGES = ['index', 'about', 'project', 'session', 'warning', 'z_warning', 'job', 'machine', 'config', 'reports'];
const REPORT_VIEWS = ['Jobs', 'Projects', 'Sessions', 'Reports'];
const WIDTHS = [1024, 800];

// What sticks out past the window's right edge: the page's scroll width and a few
// elements that end beyond it.
const overflow = (page) =>
  page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const out = [...document.querySelectorAll('body *')]
      .filter((e) => e.getBoundingClientRect().right > width + 0.5)
      .slice(0, 3)
      .map((e) => `<${e.localName}> "${(e.textContent || '').slice(0, 40)}" ends at ${Math.round(e.getBoundingClientRect().right)}`);
    return { width, scrollWidth: document.documentElement.scrollWidth, out };
  });

describe('page width', () => {
  const stack = useStack();

  for (const lang of ['en', 'zh']) {
    for (const name of PAGES) {
      test(`${name} (${lang}) stays within ${WIDTHS.join(' and ')} px`, async () => {
        const view = await stack.open(`/${name}.html`, { lang });
        try {
          const { page } = view;
          await page.waitForNetworkIdle({ idleTime: 500 });
          const views = name === 'reports' ? REPORT_VIEWS : [null];
          for (const width of WIDTHS) {
            await page.setViewport({ width, height: 800 });
            for (const shown of views) {
              if (shown) {
                await page.locator(`button::-p-exact(${shown})`).click();
                await page.waitForNetworkIdle({ idleTime: 500 });
              }
              await afterPaint(page);
              const found = await overflow(page);
              const where = `${name}${shown ? ` (${shown})` : ''} at ${width} px`;
              assert.deepEqual(found.out, [], where);
              assert.ok(found.scrollWidth <= found.width, `${where}: ${found.scrollWidth} px wide`);
            }
          }
          assert.deepEqual(view.pageErrors, []);
        } finally {
          await view.close();
        }
      });
    }
  }
});
