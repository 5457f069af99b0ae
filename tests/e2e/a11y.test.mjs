// Every page view, in both languages, as axe-core sees it: no violation of impact
// "serious" or "critical". The form pages are checked again with a value being edited.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, test } from 'node:test';
import { afterPaint, useStack } from './harness.mjs';

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const PAGES = ['index', 'about', 'project', 'session', 'warning', 'z_warning', 'job', 'machine', 'config', 'reports'];
const EDITED = new Set(['machine', 'config']);

// The serious and critical violations, one line each with the first places they occur.
async function violations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ content: AXE });
  return page.evaluate(async () => {
    const { violations: found } = await window.axe.run(document, { resultTypes: ['violations'] });
    return found
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`);
  });
}

describe('accessibility', () => {
  const stack = useStack();

  for (const lang of ['en', 'zh']) {
    for (const name of PAGES) {
      test(`${name} (${lang})`, async () => {
        const view = await stack.open(`/${name}.html`, { lang });
        try {
          const { page } = view;
          await page.waitForNetworkIdle({ idleTime: 500 });
          await afterPaint(page);
          assert.deepEqual(await violations(page), [], `${name} as it opens`);
          if (EDITED.has(name)) {
            await (await page.waitForSelector('.editable[tabindex="0"]')).focus();
            await page.waitForSelector('.editable-box', { visible: true });
            assert.deepEqual(await violations(page), [], `${name} with a value being edited`);
          }
        } finally {
          await view.close();
        }
      });
    }
  }
});
