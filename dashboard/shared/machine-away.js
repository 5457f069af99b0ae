// When a call to the machine fails, was the machine the cause (the add-on can't reach it,
// or it did not answer in time), and when may a page that saw it go try again? Read from
// the local server's one-line text of a failed call and from its /status record. No
// browser and no texts here: the notice that shows it is in machine-notice.js.
import { isAbort } from './request.js';
import { isObject } from './objects.js';

export const STATUS_PATH = '/status';
// How often a page that shows the notice asks /status whether the machine is back.
export const POLL_MS = 1500;
// A call still out after this long shows that the page waits; the call keeps its own limit.
export const WAITING_AFTER_MS = 3000;
// With the link up all along (a call that timed out), the page tries again after this
// many polls even when no other call has gone through meanwhile.
export const CONNECTED_POLLS_BEFORE_RETRY = 10;

// "The call failed: the machine at H:P can't be reached (R)." and its two siblings.
const CALL_FAILED =
  /^The call failed: the machine(?: at (\S+))? (?:can't be reached \((.*)\)|(did not answer in time)|did not answer as expected \((.*)\))\.$/;

// What the local server said of a failed call: { machine, kind, reason } with kind
// 'unreachable', 'timeout' or 'unexpected'; null when the failure is not its text.
export function callFailure(error) {
  if (!error || typeof error.body !== 'string') return null;
  const m = CALL_FAILED.exec(error.body.trim());
  if (!m) return null;
  const machine = m[1] || '';
  if (m[2] !== undefined) return { machine, kind: 'unreachable', reason: m[2] };
  if (m[3] !== undefined) return { machine, kind: 'timeout', reason: '' };
  return { machine, kind: 'unexpected', reason: m[4] };
}

// Only a failed status or no answer at all can mean the machine is away; an answer the
// page could not read came from the machine, and a cancel is no failure.
export function worthAskingStatus(error) {
  return Boolean(error) && !isAbort(error) && (error.kind === 'status' || error.kind === 'network');
}

// { machine, kind, reason } when the machine is away, else null. kind: 'unreachable'
// (reason: the system's words, the link's last when the call gave none) or 'timeout'.
// status: the /status record, or null when it could not be read.
export function machineAway(error, status) {
  const call = callFailure(error);
  const link = isObject(status) ? status : null;
  const address = (call && call.machine) || (link && typeof link.machine === 'string' ? link.machine : '');
  if (call && (call.kind === 'unreachable' || call.kind === 'timeout')) {
    return { machine: address, kind: call.kind, reason: call.reason };
  }
  if (link && typeof link.state === 'string' && link.state !== 'connected') {
    const last = isObject(link.last_failure) && typeof link.last_failure.reason === 'string' ? link.last_failure.reason : '';
    return { machine: address, kind: 'unreachable', reason: last };
  }
  return null;
}

// Follows /status after the machine went away; next(status) is true once the page should
// load again: the link is up after having been down, or came up anew (another `since`),
// or a call has gone through since (no last call failure), or, with the link up all
// along, after CONNECTED_POLLS_BEFORE_RETRY polls. seen: the record read at the failure.
export function recoveryWatch(seen) {
  const first = isObject(seen) ? seen : null;
  let sawDown = !first || first.state !== 'connected';
  let connectedPolls = 0;
  return {
    next(status) {
      if (!isObject(status)) return false;
      if (status.state !== 'connected') {
        sawDown = true;
        return false;
      }
      connectedPolls += 1;
      return (
        sawDown ||
        status.since !== first.since ||
        !status.last_call_failure ||
        connectedPolls >= CONNECTED_POLLS_BEFORE_RETRY
      );
    },
  };
}

// "connect: Connection refused." -> "Connection refused": the failed step (one
// lower-case word before ": ") and the final period go.
export function shortReason(reason) {
  let text = String(reason == null ? '' : reason).trim();
  const step = /^[a-z]+: /.exec(text);
  if (step) text = text.slice(step[0].length);
  return text.replace(/[\s.]+$/, '');
}

// Which of the plain-words reasons fits the system's words, or null for none.
export function reasonKey(reason) {
  const text = String(reason == null ? '' : reason);
  if (/refused/i.test(text)) return 'refused';
  if (/timed? ?out|in time/i.test(text)) return 'timedOut';
  if (/host not found|not known|resolve|name or service|no such host/i.test(text)) return 'unknownHost';
  if (/unreachable|no route/i.test(text)) return 'noRoute';
  if (/reset|end of stream|broken pipe|closed/i.test(text)) return 'dropped';
  return null;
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

// The notice's first sentence for `away`, as pieces (fillIn); texts: the `away` group of
// a text table. The address stays a piece of its own, { address }, for the page to set off.
export function awaySentence(texts, away) {
  const address = { address: away.machine || '?' };
  if (away.kind === 'timeout') return fillIn(texts.timeout, { machine: address });
  const key = reasonKey(away.reason);
  const reason = key ? texts[key] : shortReason(away.reason) || '?';
  return fillIn(texts.unreachable, { machine: address, reason });
}

// Why a call failed that was not the machine being away, in words without paths.
export function otherReason(texts, error) {
  const call = callFailure(error);
  if (call) {
    const key = reasonKey(call.reason);
    return key ? texts[key] : shortReason(call.reason);
  }
  if (error && error.kind === 'network') return texts.addonSilent;
  if (error && error.kind === 'status') {
    const line = typeof error.body === 'string' ? error.body.trim() : '';
    // The add-on's own plain words are worth showing; a page or a JSON document is not.
    if (line && !/[\r\n]/.test(line) && !/^[{[<]/.test(line) && line.length <= 200) return line;
    return `HTTP ${error.status}`;
  }
  return texts.badAnswer;
}
