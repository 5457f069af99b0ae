// When a call to the machine fails, was the machine the cause (the add-on can't reach it,
// or it did not answer in time), and when may a page that saw it go try again? Read from
// the kind of failure the local server names (a failed call's X-Failure-Kind, the kind of
// the link's last failure in its state), never from its words or the system's, which come in whatever
// language the PC speaks. No browser and no texts here: the notice that shows it is in
// machine-notice.js.
import { isAbort } from './request.js';
import { isObject } from './objects.js';

// A call still out after this long shows that the page waits; the call keeps its own limit.
export const WAITING_AFTER_MS = 3000;
// With the link up all along (a call that timed out), no push says the machine is back:
// the page tries again after this long.
export const RETRY_WHILE_UP_MS = 15000;
// A call that failed before the push channel's first word of the link waits this long for it.
export const FIRST_WORD_MS = 2000;

// The kinds of failure the local server names; anything else it might send reads as 'other'.
export const KINDS = [
  'refused',
  'timed_out',
  'no_such_host',
  'no_route',
  'connection_broken',
  'bad_answer',
  'own_address',
  'unusable_address',
  'settings_unreadable',
  'too_many_answers',
  'abandoned',
  'other',
];

// The kinds that mean the machine can't be reached at its address: the operator's way out
// is the machine itself or its address, which the notice offers. A broken connection or a
// bad answer came from a machine that is there.
export const AWAY_KINDS = ['refused', 'timed_out', 'no_such_host', 'no_route', 'own_address', 'unusable_address'];

export const kindOf = (value) => (KINDS.includes(value) ? value : 'other');

// The kind a failed call came with, or null when it came with none (no answer at all, or
// a status that is not the local server's failure).
export function callKind(error) {
  if (!error || typeof error.failureKind !== 'string') return null;
  return kindOf(error.failureKind);
}

// Only a failed status or no answer at all can mean the machine is away; an answer the
// page could not read came from the machine, and a cancel is no failure.
export function mayMeanAway(error) {
  return Boolean(error) && !isAbort(error) && (error.kind === 'status' || error.kind === 'network');
}

// Whether a failed call says the machine is away, so that the notice needs the link's
// state to name it.
export function needsLink(error) {
  return mayMeanAway(error) && AWAY_KINDS.includes(callKind(error));
}

// { machine, kind } when the link's state says the machine can't be reached, else null.
// state: the link-state document, as /status answers it and each state message of the
// push channel carries it. Only "not connected" says so, in its last failure's kind; an
// attempt under way, or a link that is up, says nothing of the machine being away.
export function linkAway(state) {
  if (!isObject(state) || state.state !== 'not connected') return null;
  const last = isObject(state.last_failure) ? state.last_failure.kind : undefined;
  return { machine: machineOf(state), kind: kindOf(last) };
}

const machineOf = (state) => (isObject(state) && typeof state.machine === 'string' ? state.machine : '');

// { machine, kind } when the machine is away, else null. error: a failed call (or null
// while polling); state: the link's latest state (linkAway), or null when none is known.
// A call's own kind decides; a call without one leaves it to the link.
export function machineAway(error, state) {
  const call = callKind(error);
  if (call !== null) return AWAY_KINDS.includes(call) ? { machine: machineOf(state), kind: call } : null;
  return linkAway(state);
}

// The notice for a message of the push channel, or null: a state message whose link is
// not connected.
export function awayFromState(message) {
  if (!isObject(message) || message.type !== 'state') return null;
  return linkAway(message);
}

// A text with {name} places, as its pieces in order: strings, and { slot: name }.
export function fillIn(template, slots) {
  const parts = [];
  let at = 0;
  for (const m of template.matchAll(/\{(\w+)\}/g)) {
    if (m.index > at) parts.push(template.slice(at, m.index));
    parts.push(m[1] in slots ? slots[m[1]] : m[0]);
    at = m.index + m[0].length;
  }
  if (at < template.length) parts.push(template.slice(at));
  return parts;
}

// The words for a kind; texts: { kinds } of a text table.
export const kindWords = (texts, kind) => texts.kinds[kindOf(kind)];

// The notice's first sentence for `away`, as pieces (fillIn); texts: the `away` group of
// a text table with `kinds` beside it. The address stays a piece of its own, { address },
// for the page to set off.
export function awaySentence(texts, away) {
  const address = { address: away.machine || '?' };
  if (away.kind === 'timed_out') return fillIn(texts.timeout, { machine: address });
  return fillIn(texts.unreachable, { machine: address, reason: kindWords(texts, away.kind) });
}

// Why a call failed that was not the machine being away, in words without paths.
export function otherReason(texts, error) {
  const kind = callKind(error);
  if (kind !== null) return kindWords(texts, kind);
  if (error && error.kind === 'network') return texts.addonSilent;
  if (error && error.kind === 'status') {
    // every failure answer of the local server names its kind; one without is the
    // machine's own status, whose words are not read
    if (error.status === 500) return kindWords(texts, 'other');
    return `HTTP ${error.status}`;
  }
  return kindWords(texts, 'bad_answer');
}
