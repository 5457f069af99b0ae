#include "machine/state/link_pacer.hpp"

#include <algorithm>
#include <utility>

namespace {

using State = LinkStatus::State;

// Whether `a` shows the operator what `b` does: a new connection is news even
// to the same address, another start of a failure or an attempt is not.
bool shows_the_same(const LinkStatus& a, const LinkStatus& b) {
    return a.state == b.state && a.machine == b.machine && a.reason == b.reason && a.kind == b.kind &&
           (a.state != State::connected || a.since == b.since);
}

}  // namespace

LinkPacer::LinkPacer(const LinkStatus& start, std::chrono::milliseconds settle, std::chrono::seconds sum_every)
    : settle_(settle), sum_every_(sum_every), shown_(start), latest_(start) {}

bool LinkPacer::news() const { return !shows_the_same(latest_, shown_); }

LinkPacer::Time LinkPacer::change_due() const {
    Time at = last_told_ ? *last_told_ + settle_ : Time::min();
    if (latest_.state == State::connected) at = std::max(at, latest_from_ + settle_);
    return at;
}

std::optional<LinkPacer::Time> LinkPacer::next() const {
    std::optional<Time> at;
    if (news()) at = change_due();
    if (short_.count > 0) {
        const Time sum = short_from_ + sum_every_;
        at = at ? std::min(*at, sum) : sum;
    }
    return at;
}

LinkStatus LinkPacer::tell(Time now, LinkNews& into) {
    if (short_.count > 0) into.short_connections = std::exchange(short_, {});
    connection_untold_ = false;
    shown_ = latest_;
    last_told_ = now;
    at_shown_ = true;
    return latest_;
}

LinkNews LinkPacer::due(Time now) {
    LinkNews out;
    if (news() && change_due() <= now)
        out.change = tell(now, out);
    else if (short_.count > 0 && now >= short_from_ + sum_every_)
        out.short_connections = std::exchange(short_, {});
    return out;
}

LinkNews LinkPacer::offer(const LinkStatus& live, Time now) {
    LinkNews out = due(now);
    bool first_connection = false;
    if (!shows_the_same(live, latest_)) {
        if (live.state == State::connected) {
            first_connection = connected_to_ != live.machine;
            connected_to_ = live.machine;
        }
        if (connection_untold_) {
            // Over before it was told.
            if (short_.count == 0) {
                short_.first = latest_.since;
                short_from_ = now;
            }
            ++short_.count;
            short_.machine = latest_.machine;
        }
        connection_untold_ = live.state == State::connected && !shows_the_same(live, shown_);
        latest_from_ = now;
    }
    latest_ = live;
    if (!news()) {
        // The times of what was told move on with the link; after a round
        // away and back, what was told began before that round.
        shown_.failed_at = live.failed_at;
        if (at_shown_) shown_.since = live.since;
        return out;
    }
    at_shown_ = false;
    if (first_connection || (!out.change && change_due() <= now)) out.change = tell(now, out);
    return out;
}

void LinkPacer::shown_into(LinkStatus& status) const {
    status.state = shown_.state;
    status.machine = shown_.machine;
    status.since = shown_.since;
    status.reason = shown_.reason;
    status.kind = shown_.kind;
    status.failed_at = shown_.failed_at;
}
