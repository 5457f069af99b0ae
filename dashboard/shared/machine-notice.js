// What every page that calls the machine shows of the machine's state, above its own
// content: one notice while the machine can't be reached (naming its address and why, by
// the kind of failure, with the way to change the address), which goes by itself when the
// machine is back and the page has loaded again; a line while a call is slow to answer; a
// line for a call whose answer could not be used. Written with h(), as the widgets are.
import { h, render } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { coalesced, contactEnded, heldBacks, linkBack, live } from './live.js';
import { isAbort } from './request.js';
import { injectStyle } from './style.js';
import {
  awayFromState,
  awaySentence,
  fillIn,
  machineAway,
  mayMeanAway,
  needsLink,
  otherReason,
  FIRST_WORD_MS,
  RETRY_WHILE_UP_MS,
  WAITING_AFTER_MS,
} from './machine-away.js';

// The `away` texts of the variant being built, with the words for every kind, as tables
// for machine-away.js; the action texts apart, so that pages without actions don't carry
// them. Every kind is listed: the kind comes from the local server as the page runs.
const kindTexts = () => ({
  refused: TEXTS.kinds.refused,
  timed_out: TEXTS.kinds.timed_out,
  no_such_host: TEXTS.kinds.no_such_host,
  no_route: TEXTS.kinds.no_route,
  connection_broken: TEXTS.kinds.connection_broken,
  bad_answer: TEXTS.kinds.bad_answer,
  own_address: TEXTS.kinds.own_address,
  unusable_address: TEXTS.kinds.unusable_address,
  settings_unreadable: TEXTS.kinds.settings_unreadable,
  too_many_answers: TEXTS.kinds.too_many_answers,
  abandoned: TEXTS.kinds.abandoned,
  other: TEXTS.kinds.other,
});
const awayTexts = () => ({
  unreachable: TEXTS.away.unreachable,
  timeout: TEXTS.away.timeout,
  back: TEXTS.away.back,
  change: TEXTS.away.change,
  waiting: TEXTS.away.waiting,
  addonSilent: TEXTS.away.addonSilent,
  unusable: TEXTS.away.unusable,
  kinds: kindTexts(),
});
const actionTexts = () => ({
  ...awayTexts(),
  stored: TEXTS.action.stored,
  notStored: TEXTS.action.notStored,
  notStoredAway: TEXTS.action.notStoredAway,
});

// Paragraphs, not divs: a page may style its divs (the index line is a box).
const NOTICE_CSS =
  '.machine-status{max-width:46em;margin:auto;text-align:center;font-size:16px}' +
  '.machine-status p{margin:.5rem 0;color:#400}' +
  '.machine-notice{border:2px solid #a00;border-radius:6px;background:#fff4f4;padding:.5rem 1rem}' +
  '.machine-notice a{color:#00c}' +
  '.action-result{margin:0 .5em}';

const asNodes = (pieces) =>
  pieces.map((piece) => (typeof piece === 'string' ? piece : h('strong', null, piece.address)));

function MachineStatus({ away, slow, unusable }) {
  const texts = awayTexts();
  return [
    away &&
      h(
        'p',
        { class: 'machine-notice', role: 'alert' },
        ...asNodes(awaySentence(texts, away)),
        ' ',
        texts.back,
        ' ',
        h('a', { href: '/settings' }, texts.change),
      ),
    !away && slow > 0 && h('p', { class: 'machine-waiting', role: 'status' }, texts.waiting),
    !away && unusable && h('p', { class: 'machine-unusable', role: 'alert' }, fillIn(texts.unusable, { reason: unusable }).join('')),
  ];
}

// The page's side of it. call(promise) watches a call to the machine (a slow one shows
// the waiting line; one that answers clears the unusable line) and hands the promise
// back. failed(error, { retry, key, own }) sorts a failure out: when the machine is away
// it shows the notice and keeps retry (one per key) to run once the machine is back;
// otherwise own(error) runs, or, without own, the unusable line shows. It answers a
// promise of 'away', 'other' or 'abort'. reloadWith(fn) names what takes everything the
// page shows from the machine again; it runs, at most once a second, when the link is
// back after it was down (while the link comes and goes, once it has held: heldBacks) and
// when the machine ends a contact phase, in place of the retries. The page's push channel tells the notice when the link goes and comes back:
// a page that sits open shows it without a call of its own failing first.
export function useMachine() {
  const [away, setAway] = useState(null);
  const [slow, setSlow] = useState(0);
  const [unusable, setUnusable] = useState(null);
  const retries = useRef(new Map());
  const reload = useRef(null);
  const shownAway = useRef(null);
  // the channel's latest word of the link: a state message, CLOSED, or null before any
  const link = useRef(null);
  // what waits for the channel's first word
  const firstWord = useRef([]);
  const host = useRef(null);
  const alive = useRef(true);

  const showAway = (value) => {
    shownAway.current = value;
    setAway(value);
  };
  // Everything the page shows, again: its own reload, else the loads that failed.
  const again = () => {
    if (!alive.current) return;
    const runs = [...retries.current.values()];
    retries.current.clear();
    if (reload.current) reload.current();
    else for (const run of runs) run();
  };
  const [fresh] = useState(() => coalesced(again));
  // the re-reads that follow the link's returns, kept from following a flapping link
  const [backs] = useState(() => heldBacks(fresh));
  const back = () => {
    showAway(null);
    fresh();
  };

  useLayoutEffect(() => {
    const root = document.getElementById('root');
    const el = document.createElement('section');
    el.setAttribute('class', 'machine-status');
    root.parentNode.insertBefore(el, root);
    injectStyle(NOTICE_CSS);
    host.current = el;
    return () => {
      alive.current = false;
      render(null, el);
      el.parentNode.removeChild(el);
    };
  }, []);

  useLayoutEffect(() => {
    render(h(MachineStatus, { away, slow, unusable }), host.current);
  }, [away, slow, unusable]);

  // Listening from the first drawing on, with the page's loads: an early call's failure
  // must not come before the channel's word of the link.
  useLayoutEffect(
    () =>
      live().listen((message) => {
        if (message.type === 'event') {
          if (contactEnded(message)) fresh();
          return;
        }
        const before = link.current;
        link.current = message;
        for (const resolve of firstWord.current.splice(0)) resolve();
        if (message.type !== 'state') return; // closed: the add-on itself is away
        // gone, or up anew (it went in between)
        const wasUp = Boolean(before) && before.type === 'state' && before.state === 'connected';
        if (wasUp && (message.state !== 'connected' || linkBack(before, message))) backs.lost();
        const gone = awayFromState(message);
        if (gone) {
          showAway(gone);
          return;
        }
        if (message.state !== 'connected') return; // a first attempt: nothing to say yet
        // up after it was not, or, at the channel's first word, with a failed call's notice
        if (linkBack(before, message) || (!before && shownAway.current)) {
          if (shownAway.current) showAway(null);
          backs.back();
        }
      }),
    [],
  );

  // With the notice shown while the link says it is up (a call that timed out), or
  // while the channel says nothing, no push will tell that the machine answers again.
  const isAway = away !== null;
  useEffect(() => {
    if (!isAway) return undefined;
    let timer = null;
    const wait = () => {
      timer = setTimeout(() => {
        if (awayFromState(link.current)) wait();
        else back();
      }, RETRY_WHILE_UP_MS);
    };
    wait();
    return () => clearTimeout(timer);
  }, [isAway]);

  const call = (promise) => {
    let late = false;
    const timer = setTimeout(() => {
      late = true;
      if (alive.current) setSlow((n) => n + 1);
    }, WAITING_AFTER_MS);
    const done = () => {
      clearTimeout(timer);
      if (late && alive.current) setSlow((n) => n - 1);
    };
    promise.then(
      () => {
        done();
        if (alive.current) setUnusable(null);
      },
      done,
    );
    return promise;
  };

  // The link's latest state decides a failure without a kind of its own and names the
  // machine: the channel tells it, so nothing more is asked. A call that failed before
  // the channel's first word waits for it a moment.
  const failed = (error, { retry, key = 'load', own } = {}) => {
    if (isAbort(error)) return Promise.resolve('abort');
    const known =
      link.current !== null || !needsLink(error)
        ? Promise.resolve()
        : new Promise((resolve) => {
            firstWord.current.push(resolve);
            setTimeout(resolve, FIRST_WORD_MS);
          });
    return known.then(() => {
      const gone = mayMeanAway(error) ? machineAway(error, link.current) : null;
      if (!alive.current) return gone ? 'away' : 'other';
      if (gone) {
        if (retry) retries.current.set(key, retry);
        showAway(gone);
        return 'away';
      }
      if (own) own(error);
      else setUnusable(otherReason(awayTexts(), error));
      return 'other';
    });
  };

  const reloadWith = (fn) => {
    reload.current = fn;
  };

  return { call, failed, away, reloadWith };
}

// What an action ("Ok", "Update") did, after the button: that the machine took the values,
// or that it did not and why. result: null, { ok: true }, or { ok: false, how, error }
// with how from failed().
export function ActionResult({ result }) {
  if (!result) return null;
  const texts = actionTexts();
  if (result.ok) return h('span', { class: 'action-result', role: 'status' }, texts.stored);
  const text =
    result.how === 'away'
      ? texts.notStoredAway
      : fillIn(texts.notStored, { reason: otherReason(texts, result.error) }).join('');
  return h('span', { class: 'action-result', role: 'alert' }, text);
}

// The text of a failed store for an alert: why, without the request's path.
export function notStoredText(error) {
  const texts = actionTexts();
  return fillIn(texts.notStored, { reason: otherReason(texts, error) }).join('');
}

// The text of a load whose answer could not be used, for an alert: why, without the path.
export function unusableText(error) {
  const texts = awayTexts();
  return fillIn(texts.unusable, { reason: otherReason(texts, error) }).join('');
}
