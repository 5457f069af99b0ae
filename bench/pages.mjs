// The ten pages as the operator waits for them: Chromium opens each (English) several
// times against build/pelorin pointed at the simulated machine, and the page itself notes
// when the machine's data is first in it. Prints markdown: per machine delay a table of
// page | time | calls the page made and whether they went out together.
//   node bench/pages.mjs [--loads N] [--delays 0,50] [--pages job,config]
// PELORIN_BIN picks another program (an absolute path); PAGES_DEBUG=1 prints every load's
// times and calls to stderr. Needs port 8082 free (run under flock /tmp/pelorin-8082.lock),
// Debian's chromium and the node_modules of tests/e2e and tools/machine-sim.
import { parseArgs } from 'node:util';
import * as en from '../dashboard/texts/en.js';

// The browser-test harness ends its process after a time meant for one test file.
process.env.E2E_FILE_DEADLINE_MS ??= String(60 * 60 * 1000);
// The tables are Chromium's, whatever engine the browser tests are set to.
process.env.E2E_ENGINE = 'chromium';
const { API, ORIGIN, launchBrowser, startPelorin, startSim, until } = await import('../tests/e2e/harness.mjs');

const { values: opts } = parseArgs({
  options: {
    loads: { type: 'string', default: '9' },
    delays: { type: 'string', default: '0,50' },
    pages: { type: 'string', default: '' },
  },
});
const LOADS = Number(opts.loads);
const DELAYS = opts.delays.split(',').map(Number);
if (!(LOADS >= 1) || DELAYS.some((d) => !(d >= 0))) throw new Error('--loads needs a count, --delays whole numbers of ms');

// Per page: its path, and a condition (a JS expression run in the page, over `x`, what the
// machine holds) that holds only once the machine's answers are drawn; for pages that call
// nothing, once the page's own content is.
const PAGES = {
  index: ['/', `document.querySelector('#root')?.textContent.endsWith(' ' + x.io)`],
  about: ['/about.html', `document.querySelectorAll('#root ul > li').length === x.about`],
  machine: ['/machine.html', `document.querySelector('#update')?.disabled === false`],
  job: ['/job.html', `[...document.querySelectorAll('.fact')].at(-1)?.textContent === x.jobLine`],
  reports: ['/reports.html', `document.querySelector('.badge')?.textContent === x.badge && document.querySelectorAll('#root ul > li').length > 0`],
  config: ['/config.html', `document.querySelector('li .editable')?.textContent === x.angle`],
  project: ['/project.html', `document.querySelector('#root')?.textContent === x.project`],
  session: ['/session.html', `document.querySelector('#root')?.textContent === x.session`],
  warning: ['/warning.html', `document.querySelector('#nogo')?.textContent === x.hold && document.querySelector('#msg')?.childElementCount > 0`],
  z_warning: ['/z_warning.html', `document.querySelector('#nogo')?.textContent === x.hold && document.querySelector('#msg')?.childElementCount > 0`],
};
const names = opts.pages ? opts.pages.split(',') : Object.keys(PAGES);
for (const name of names) if (!PAGES[name]) throw new Error(`no page ${name}`);

// Runs in the page before its own scripts: notes performance.now() (from navigation
// start) at the first DOM change after which the condition holds.
function watch(holds) {
  const check = () => {
    if (window.__drawnAt !== undefined) return;
    let ok = false;
    try {
      ok = Boolean(holds());
    } catch {
      // the page is not that far yet
    }
    if (ok) {
      window.__drawnAt = performance.now();
      observer.disconnect();
    }
  };
  const observer = new MutationObserver(check);
  observer.observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
}
const initScript = (condition, expected) =>
  `(${watch.toString()})(() => { const x = ${JSON.stringify(expected)}; return ${condition}; });`;

// What the machine holds, to know when each page has drawn it.
async function expectedOf(sim) {
  const { value } = await sim.api('option/machine_io');
  const { payload: about } = await sim.api('query/help_about');
  const { payload: job } = await sim.api('query/statistics_job_info');
  const { payload: facts } = await sim.api('query/machine_info');
  const options = await sim.api('other/options');
  return {
    io: value,
    about: Object.keys(about).length,
    jobLine: `${en.job.job} ${job.name}`,
    badge: (facts.mileage.xy / 1e6).toFixed(2),
    angle: options.io_pick_angle,
    project: en.project.sentence,
    session: en.session.sentence,
    hold: en.warning.hold,
  };
}

const callName = (url) => new URL(url).pathname.slice(API.length).split('/').at(-1);

// One load in a new tab: the time to the data, and the machine calls with their start and
// end in ms from navigation start. The browser's request events say which calls went out;
// their times come from the page's resource timing, the clock the drawn time is taken on
// (the events' own times mix clocks and are a few ms off each other).
async function loadOnce({ context, script }, path) {
  const page = await context.newPage();
  await page.setExtraHTTPHeaders({ 'Accept-Language': 'en-US,en;q=0.9' });
  await page.evaluateOnNewDocument(script);
  const sent = [];
  const offsite = [];
  const errors = [];
  let pending = 0;
  const isCall = (req) => req.url().startsWith(ORIGIN) && new URL(req.url()).pathname.startsWith(API);
  page.on('pageerror', (e) => errors.push(String(e && e.message)));
  page.on('request', (req) => {
    if (!req.url().startsWith(ORIGIN)) offsite.push(req.url());
    else if (isCall(req)) {
      pending += 1;
      sent.push(req.url());
    }
  });
  const answered = (req) => {
    if (isCall(req)) pending -= 1;
  };
  page.on('requestfinished', answered);
  page.on('requestfailed', answered);
  try {
    await page.goto(ORIGIN + path, { waitUntil: 'load', timeout: 15000 });
    await page.waitForFunction(() => window.__drawnAt !== undefined, { timeout: 15000, polling: 50 });
    await until(() => pending === 0, { timeoutMs: 10000, intervalMs: 10, message: `${path}: machine calls still out` });
    // A finished request's timing entry may come a moment after the browser's event.
    const seen = await until(
      () =>
        page.evaluate(
          ([api, count]) => {
            const calls = performance
              .getEntriesByType('resource')
              .filter((e) => new URL(e.name).pathname.startsWith(api))
              .map((e) => ({ url: e.name, start: e.startTime, end: e.responseEnd }));
            return calls.length === count ? { drawn: window.__drawnAt, calls } : null;
          },
          [API, sent.length],
        ),
      { timeoutMs: 5000, intervalMs: 10, message: `${path}: the page's timing lacks calls the browser sent` },
    );
    if (offsite.length || errors.length) throw new Error(`${path}: off-site requests ${offsite} / page errors ${errors}`);
    const calls = seen.calls.map((c) => ({ name: callName(c.url), start: c.start, end: c.end })).sort((a, b) => a.start - b.start);
    if (process.env.PAGES_DEBUG) {
      process.stderr.write(`${path} ${seen.drawn.toFixed(1)} ${JSON.stringify(calls.map((c) => [c.name, +c.start.toFixed(1), +c.end.toFixed(1)]))}\n`);
    }
    return { drawn: seen.drawn, calls };
  } finally {
    await page.close();
  }
}

// "a → b ∥ c": → when a call went out after every earlier one had answered, ∥ when it
// went out while an earlier one was still out.
function orderOf(calls) {
  let latestEnd = -Infinity;
  return calls
    .map((c, i) => {
      const text = (i === 0 ? '' : c.start < latestEnd ? ' ∥ ' : ' → ') + c.name;
      latestEnd = Math.max(latestEnd, c.end);
      return text;
    })
    .join('');
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const mostCommon = (xs) => {
  const counts = new Map();
  for (const x of xs) counts.set(x, (counts.get(x) || 0) + 1);
  return [...counts.entries()].sort((a, b) => b[1] - a[1])[0];
};
const ms = (v) => v.toFixed(0);

async function measure(browser, delay) {
  const sim = await startSim({ args: ['--delay-ms', String(delay)] });
  let pelorin;
  try {
    pelorin = await startPelorin({ machinePort: sim.port });
    const expected = await expectedOf(sim);
    // One profile per page, kept over its loads: each load is the page reopened in a new tab.
    const contexts = {};
    for (const name of names) {
      contexts[name] = { context: await browser.createBrowserContext(), script: initScript(PAGES[name][1], expected) };
    }
    const runs = Object.fromEntries(names.map((n) => [n, []]));
    try {
      // Round by round over the pages, so that a noisy moment hits all of them alike; the
      // first round starts the browser's and the add-on's caches and connections and is not counted.
      for (let round = 0; round <= LOADS; round++) {
        for (const name of names) {
          const run = await loadOnce(contexts[name], PAGES[name][0]);
          if (round > 0) runs[name].push(run);
        }
        process.stderr.write(`pages: delay ${delay} ms, round ${round}/${LOADS}\n`);
      }
    } finally {
      for (const { context } of Object.values(contexts)) await context.close();
    }
    return runs;
  } finally {
    if (pelorin) await pelorin.stop();
    await sim.stop();
  }
}

function table(runs) {
  const lines = ['| page | median ms (min–max) | calls | calls in order | first call out → last answer in, median ms |', '| --- | --- | --- | --- | --- |'];
  for (const name of names) {
    const list = runs[name];
    const times = list.map((r) => r.drawn);
    const [count] = mostCommon(list.map((r) => r.calls.length));
    const [order, seen] = mostCommon(list.map((r) => orderOf(r.calls)));
    const spans = list.filter((r) => r.calls.length).map((r) => Math.max(...r.calls.map((c) => c.end)) - r.calls[0].start);
    lines.push(
      `| ${name} | ${ms(median(times))} (${ms(Math.min(...times))}–${ms(Math.max(...times))}) | ${count} | ${order || '—'}${
        seen < list.length ? ` (${seen} of ${list.length} loads)` : ''
      } | ${spans.length ? ms(median(spans)) : '—'} |`,
    );
  }
  return lines.join('\n');
}

const browser = await launchBrowser();
try {
  // puppeteer says "HeadlessChrome/<version>"
  const version = (await browser.version()).replace(/^[^/]*\//, '');
  const parts = [
    `Chromium ${version} (headless), English pages, ${LOADS} loads per page after one not counted, ` +
      'each in a new tab of one profile per page (the add-on sends its pages with no-store, so each load fetches them anew). ' +
      'Time: from navigation start to the first change of the page after which the machine\'s data is in it ' +
      '(pages that call nothing: their content), taken in the page. Calls: `→` went out after every earlier call had answered, ' +
      '`∥` while an earlier one was still out.',
  ];
  for (const delay of DELAYS) {
    const runs = await measure(browser, delay);
    parts.push(`#### Machine answering ${delay ? `after ${delay} ms` : 'at once'} (\`--delay-ms ${delay}\`)\n\n${table(runs)}`);
  }
  process.stdout.write(`${parts.join('\n\n')}\n`);
} finally {
  await browser.close();
}
