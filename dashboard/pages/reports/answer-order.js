// List requests of one view are neither cancelled nor serialised when the range
// changes, so their answers can arrive in any order. Each request draws a ticket; an
// answer is shown only if no later request's answer is shown already, so a list for an
// older range never replaces that of a newer one.
export function answerOrder() {
  let issued = 0;
  let shown = 0;
  return {
    issue: () => ++issued,
    accept(ticket) {
      if (ticket <= shown) return false;
      shown = ticket;
      return true;
    },
  };
}
