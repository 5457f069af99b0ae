#pragma once
// The pace at which the link's changes reach the faces (the pages, the tray,
// the log file). A machine that takes each connection and drops it 100 ms
// later would otherwise have them told "connected" and "connecting" twice a
// second, and every open page read the machine again each time.
//
// - The first connection to an address is told at once: a page opened while
//   the link was still on its way reads the machine then, not a second later
//   over what the operator has begun to type.
// - Any later connection is told once it has lasted `settle`. One that ends
//   sooner is counted instead; the count is told before the next change, and
//   at most every `sum_every` while such connections go on.
// - Any other change is told at once, but never sooner than `settle` after the
//   change told before it; then what the link has become is told, if it is
//   still news.
// - Coming back to what was told is no news: a flapping link stays "connecting
//   since" its first drop. A change that only moves the times of what was told
//   (another failure like the last one) moves them without a word, as before.
// - With a settle of zero every change is told as it comes.
//
// Pure logic, one caller at a time: the caller gives the time, and asks again
// at next().
#include "machine/state/link_status.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class LinkPacer {
public:
    using Time = std::chrono::steady_clock::time_point;

    LinkPacer(const LinkStatus& start, std::chrono::milliseconds settle,
              std::chrono::seconds sum_every = short_connections_every);

    void set_settle(std::chrono::milliseconds settle) noexcept { settle_ = settle; }

    // The link's record after a change of it, at `now`; what has come due by
    // then is told first.
    LinkNews offer(const LinkStatus& live, Time now);
    // What has come due by `now`.
    LinkNews due(Time now);
    // When due() next has something to tell; none while nothing waits.
    std::optional<Time> next() const;

    // `status` with what was told in place of the link's state, address, since
    // and last failure.
    void shown_into(LinkStatus& status) const;

private:
    bool news() const;
    Time change_due() const;
    LinkStatus tell(Time now, LinkNews& into);

    std::chrono::milliseconds settle_;
    std::chrono::seconds sum_every_;
    LinkStatus shown_;   // as last told
    LinkStatus latest_;  // the link's own, as last offered
    Time latest_from_{};  // since when it is what it is
    std::optional<Time> last_told_;
    bool at_shown_ = true;          // the link has been what was told since it was told
    bool connection_untold_ = false;  // latest_ is a connection not told yet
    std::optional<std::string> connected_to_;  // the address of the last connection offered
    ShortConnections short_;
    Time short_from_{};  // when the first of them ended
};
