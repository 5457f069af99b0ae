// Statistics viewer: gantry mileage, the running period totals, and the jobs, projects
// and sessions of a date range. It only reads.
import { render } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { duration, isoWithOffset, localDateTime, longDate } from '../shared/dates.js';
import { PAGE_CSS } from '../shared/base-style.js';
import { useMachine } from '../shared/machine-notice.js';
import { PageFrame } from '../shared/menu.js';
import { isObject } from '../shared/objects.js';
import { API, early, getScript, isAbort } from '../shared/request.js';
import { injectStyle, titleIfNone } from '../shared/style.js';
import { answerOrder } from './reports/answer-order.js';
import { mileageKm, projectDetails, rate, sessionTotals } from './reports/figures.js';
import { DateTimePicker, PICKER_CSS } from './reports/picker.jsx';
import { START_KEY, STOP_KEY, sessionStore, startRange, storeDate } from './reports/stored-range.js';

const MACHINE = `${API}query/machine_info`;
const TOTALS = `${API}query/statistics_info`;

titleIfNone(TEXTS.reports.title);

injectStyle(
  PAGE_CSS +
    // Label and value stand glued, with no blank between; as atomic boxes the values
    // give the line places to break, and a value too long for the line breaks inside.
    'div.vt span{padding-left:5pt;padding-right:10pt;display:inline-block;overflow-wrap:anywhere}' +
    '.divider{width:5px;display:inline-block}' +
    PICKER_CSS,
);

// A failure leaves what is shown as it is: the console gets the request and the error,
// the operator the page's notice (and, when the machine is away, the request again once
// it is back).
const report = (machine, path, retry) => (error) => {
  if (isAbort(error)) return undefined;
  console.error(path, error);
  return machine.failed(error, { key: path, retry });
};

const qtyOf = (record) => (isObject(record.qty) ? record.qty.qty : undefined);

// Label, then the value in its own span.
const Figures = ({ items }) =>
  items.map(([label, value]) => [label, <span>{value == null ? '' : String(value)}</span>]);

const counts = (r) => [
  ['Quantity:', qtyOf(r)],
  ['Pass:', r.pass],
  ['Fail:', r.fail],
  ['Used:', duration(r.used)],
  ['Uph:', rate(r.pass, r.used)],
];

const times = (r) => [
  ['Start:', r.start_at],
  ['Stop:', r.stop_at],
];

const details = (r) => {
  const [device, vendor, pkg, checksum] = projectDetails(r.pinfo);
  return [
    ['P/N:', device],
    ['Vendor:', vendor],
    ['Package:', pkg],
    ['Checksum:', checksum],
  ];
};

const JobEntry = ({ r }) => (
  <div class="vt">
    <Figures items={[[TEXTS.reports.job, r.name], ...counts(r)]} />
    <br />
    <Figures items={times(r)} />
    <p />
  </div>
);

const ProjectEntry = ({ r }) => (
  <div class="vt">
    <Figures items={[['Project:', r.name], ...counts(r)]} />
    <br />
    <Figures items={details(r)} />
    <br />
    <Figures items={times(r)} />
    <p />
  </div>
);

const SessionEntry = ({ r }) => (
  <div class="vt">
    <Figures items={[['Session:', r.rowid], ...counts(r)]} />
    <br />
    <Figures items={times(r)} />
    {isObject(r.project) && [
      <br />,
      <Figures items={[['Project:', r.project.name], ['Quantity:', qtyOf(r.project)], ...details(r.project)]} />,
    ]}
    {isObject(r.job) && [<br />, <Figures items={[[TEXTS.reports.job, r.job.name], ['Quantity:', qtyOf(r.job)]]} />]}
    <p />
  </div>
);

function SessionsTotal({ list, range }) {
  const sum = sessionTotals(list);
  return (
    <div class="total">
      {`total, pass: ${sum.pass} fail: ${sum.fail} uph: ${rate(sum.pass, sum.used)} between ${isoWithOffset(
        range.start,
      )} and ${isoWithOffset(range.stop)}`}
    </div>
  );
}

const LISTS = {
  jobs: { path: `${API}query/statistics_jobs`, caption: 'Jobs between', Entry: JobEntry },
  projects: { path: `${API}query/statistics_projects`, caption: 'Projects between', Entry: ProjectEntry },
  sessions: { path: `${API}query/statistics_sessions`, caption: 'Sessions between', Entry: SessionEntry, total: true },
};

const storage = sessionStore();

const listParams = ({ start, stop }) => ({ start: localDateTime(start), stop: localDateTime(stop) });

// Asked as the script starts; the first loads take the answers up. The range is the one
// the first view starts with: it comes back the same from the tab's storage.
early.getScript(MACHINE);
early.getScript(LISTS.jobs.path, listParams(startRange(storage, new Date())));

// again.current: where the page asks the view on show to load once more.
function ListView({ kind, machine, again }) {
  const { path, caption, Entry, total } = LISTS[kind];
  const [range, setRange] = useState(() => startRange(storage, new Date()));
  const [list, setList] = useState([]);
  const latest = useRef(range);
  const order = useRef(answerOrder());
  // Aborted when the view goes, taking every request still out with it.
  const [leaving] = useState(() => new AbortController());

  const load = ({ start, stop }) => {
    const ticket = order.current.issue();
    machine
      .call(getScript(path, listParams({ start, stop }), { signal: leaving.signal }))
      .then((answer) => {
        if (!isObject(answer) || !Array.isArray(answer.payload)) throw new Error('the answer holds no list');
        if (order.current.accept(ticket)) setList(answer.payload);
      })
      .catch(report(machine, path, () => load(latest.current)));
  };

  // at once after the first drawing, not a frame later: the early answer is often in by then
  useLayoutEffect(() => {
    load(latest.current);
    return () => leaving.abort();
  }, []);
  again.current = () => load(latest.current);

  const change = (key, member) => (date) => {
    const next = { ...latest.current, [member]: storeDate(storage, key, date) };
    latest.current = next;
    setRange(next);
    load(next);
  };

  return (
    <div>
      {caption}{' '}
      <DateTimePicker label="Start" value={range.start} onChange={change(START_KEY, 'start')} /> and{' '}
      <DateTimePicker label="Stop" value={range.stop} onChange={change(STOP_KEY, 'stop')} />
      {total && <SessionsTotal list={list} range={range} />}
      <ul>
        {list.map((r) => (
          <li key={r && r.rowid}>{isObject(r) && <Entry r={r} />}</li>
        ))}
      </ul>
    </div>
  );
}

const PERIODS = [
  ['year', 'This Year:'],
  ['month', 'This Month:'],
  ['week', 'This Week:'],
  ['day', 'Today:'],
];

function TotalsView({ machine, again }) {
  const [payload, setPayload] = useState(null);
  const [failed, setFailed] = useState(false);
  // Aborted when the view goes, taking the request still out with it.
  const [leaving] = useState(() => new AbortController());
  const load = () => {
    machine
      .call(getScript(TOTALS, undefined, { signal: leaving.signal }))
      .then((answer) => {
        if (!isObject(answer) || !isObject(answer.payload)) throw new Error('the answer holds no totals');
        setPayload(answer.payload);
        setFailed(false);
      })
      .catch((error) => {
        const told = report(machine, TOTALS, load)(error);
        // "Loading" stays while the machine is away: the totals come once it is back.
        if (told) told.then((how) => how === 'other' && setFailed(true));
      });
  };
  useLayoutEffect(() => {
    load();
    return () => leaving.abort();
  }, []);
  again.current = load;

  if (failed) return <div />;
  if (!payload) return <div>Loading</div>;
  // A period the answer lacks is left out rather than shown as zeros.
  return (
    <div>
      {PERIODS.filter(([key]) => isObject(payload[key])).map(([key, heading]) => {
        const p = payload[key];
        return (
          <div key={key}>
            <hr />
            <h4>{heading}</h4>
            <p />
            <div class="vt">
              <Figures
                items={[
                  ['Start:', longDate(p.cut)],
                  ['Pass:', p.pass],
                  ['Fail:', p.fail],
                  ['Used:', duration(p.used)],
                  ['Uph:', rate(p.pass, p.used)],
                ]}
              />
            </div>
          </div>
        );
      })}
    </div>
  );
}

const BUTTONS = [
  ['reports', 'Reports'],
  ['jobs', 'Jobs'],
  ['projects', 'Projects'],
  ['sessions', 'Sessions'],
];

function Reports() {
  const [xy, setXy] = useState(0);
  // Every press builds the view anew, the current one included: the serial is its key.
  const [view, setView] = useState({ name: 'jobs', serial: 0 });
  const again = useRef(() => {});
  const machine = useMachine();

  const loadMileage = () => {
    machine
      .call(getScript(MACHINE))
      .then((answer) => {
        const mileage = isObject(answer) && isObject(answer.payload) ? answer.payload.mileage : null;
        if (!isObject(mileage) || typeof mileage.xy !== 'number') throw new Error('the answer holds no mileage');
        setXy(mileage.xy);
      })
      .catch(report(machine, MACHINE, loadMileage));
  };
  // at once after the first drawing, not a frame later: the early answer is often in by then
  useLayoutEffect(loadMileage, []);
  // The mileage and the view on show: a view that went is built anew when pressed.
  machine.reloadWith(() => {
    loadMileage();
    again.current();
  });

  return (
    <div>
      <div style={{ textAlign: 'center' }}>
        Mileage: <span class="badge">{mileageKm(xy)}</span> KM
      </div>
      <div>
        {BUTTONS.map(([name, text], i) => [
          i > 0 && <span class="divider" />,
          <button
            type="button"
            aria-pressed={view.name === name ? 'true' : 'false'}
            onClick={() => setView((v) => ({ name, serial: v.serial + 1 }))}
          >
            {text}
          </button>,
        ])}
      </div>
      <hr />
      {view.name === 'reports' ? (
        <TotalsView key={view.serial} machine={machine} again={again} />
      ) : (
        <ListView key={view.serial} kind={view.name} machine={machine} again={again} />
      )}
    </div>
  );
}

render(
  <PageFrame page="reports">
    <Reports />
  </PageFrame>,
  document.getElementById('root'),
);
