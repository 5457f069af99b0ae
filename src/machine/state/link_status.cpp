/*
 * Holds the one record of the link's state and tells its watchers when it changes. The link's side
 * edits the record through change(), which offers the result to the pacer: what the pacer lets
 * through is told on the calling thread, and what it holds back is told later by pace_loop() on
 * the board's thread. Events and failed calls go into the record directly, past the pacer. Where
 * watch_mutex_ and mutex_ are both needed, watch_mutex_ is taken first, and watchers run without
 * mutex_ held.
 */
#include "machine/state/link_status.hpp"

#include "machine/state/link_pacer.hpp"

#include <system_error>
#include <utility>

std::string_view state_text(LinkStatus::State state) noexcept {
    switch (state) {
        case LinkStatus::State::connecting: return "connecting";
        case LinkStatus::State::connected: return "connected";
        case LinkStatus::State::not_connected: return "not connected";
    }
    // Reached only by a value that is none of the enumerators.
    return "connecting";
}

std::string state_line(const LinkStatus& s) {
    std::string line = "link: " + std::string(state_text(s.state));
    // Before the first attempt there is no address, and the line is just "link: connecting".
    if (!s.machine.empty()) line += " to " + s.machine;
    if (s.state == LinkStatus::State::not_connected)
        line += ": " + std::string(kind_name(s.kind)) + " (" + s.reason + ")";
    return line;
}

std::string short_connections_line(const ShortConnections& c) {
    // With 19 characters or more, characters 11 to 18 are the clock; a shorter text is used whole,
    // as substr(11, 8) throws on one under 11 characters.
    const std::string at = local_time_text(c.first);
    // The time of day: the line's own stamp carries the date.
    const std::string clock = at.size() >= 19 ? at.substr(11, 8) : at;
    std::string line = "link: " + std::to_string(c.count) + (c.count == 1 ? " connection" : " connections");
    if (!c.machine.empty()) line += " to " + c.machine;
    return line + " lasted under a second since " + clock;
}

LinkStatusBoard::LinkStatusBoard() {
    // Set before the pacer is made, which is handed this record to start from.
    status_.since = WallClock::now();
    pacer_ = std::make_unique<LinkPacer>(status_, std::chrono::milliseconds(0));
}

LinkStatusBoard::~LinkStatusBoard() {
    {
        // The flag is set under the mutex the loop waits with, so it can't change between the
        // loop's check and its wait, where the notice would be missed.
        std::lock_guard lock(mutex_);
        pace_stop_ = true;
    }
    pace_wake_.notify_all();
    // Joined with the mutex released, because the loop needs it to see the flag. Without a call of
    // pace() there is no thread to join.
    if (pace_thread_.joinable()) pace_thread_.join();
}

LinkStatus LinkStatusBoard::read() const {
    std::lock_guard lock(mutex_);
    LinkStatus shown = status_;
    // The copy has the newest event and failed call; the pacer then puts in the state as it was
    // last told.
    pacer_->shown_into(shown);
    return shown;
}

Result<void> LinkStatusBoard::pace(std::chrono::milliseconds settle) {
    std::lock_guard lock(mutex_);
    pacer_->set_settle(settle);
    // A later call only changes the settle time; the thread is started once.
    if (pace_thread_.joinable()) return {};
    try {
        pace_thread_ = std::thread([this] { pace_loop(); });
    } catch (const std::system_error& e) {
        // Without the thread nobody would tell what the pacer holds back, so pacing is turned off
        // again.
        pacer_->set_settle(std::chrono::milliseconds(0));
        return fail(std::string("the link's pacing thread: ") + e.what());
    }
    return {};
}

void LinkStatusBoard::tell(const LinkNews& news) {
    if (news.short_connections)
        for (const auto& [id, watcher] : short_watchers_) watcher(*news.short_connections);
    // News may hold short connections alone, or nothing at all.
    if (!news.change) return;
    for (const auto& [id, watcher] : watchers_) watcher(*news.change);
}

// Applies `change` and tells the watchers what the pacer lets through now; what
// it holds back, the board's thread tells when it comes due. The watchers run
// outside the record's lock, so they may read the board again.
template <class Change>
void LinkStatusBoard::change(Change&& change) {
    // Held from the edit until the watchers have run, so that they hear changes in the order they
    // were made.
    std::lock_guard watching(watch_mutex_);
    LinkNews news;
    bool waits = false;
    {
        std::lock_guard lock(mutex_);
        change(status_);
        news = pacer_->offer(status_, std::chrono::steady_clock::now());
        waits = pace_thread_.joinable() && pacer_->next();
    }
    // Something now has a due time, perhaps sooner than the one the thread sleeps towards; it
    // wakes and asks the pacer again.
    if (waits) pace_wake_.notify_one();
    tell(news);
}

void LinkStatusBoard::pace_loop() {
    std::unique_lock lock(mutex_);
    while (!pace_stop_) {
        const auto next = pacer_->next();
        if (!next) {
            // No predicate is needed: after any wake, even a spurious one, the loop reads the stop
            // flag and the due time afresh.
            pace_wake_.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < *next) {
            pace_wake_.wait_until(lock, *next);
            continue;
        }
        // Taking watch_mutex_ with mutex_ still held could deadlock with change(), which holds the
        // first and waits for the second. A change may slip in here, so due() decides again under
        // both locks.
        lock.unlock();
        try {
            // Watchers first, then the record: the order change() takes them in.
            std::lock_guard watching(watch_mutex_);
            LinkNews news;
            {
                std::lock_guard again(mutex_);
                news = pacer_->due(std::chrono::steady_clock::now());
            }
            tell(news);
        } catch (...) {
            // Out of memory: this news is lost, the next is told.
        }
        lock.lock();
    }
}

void LinkStatusBoard::starting(std::string machine) {
    change([&](LinkStatus& s) {
        s.state = LinkStatus::State::connecting;
        s.since = WallClock::now();
        // A start after a save is on its way to the address saved, not the old one.
        if (!machine.empty()) s.machine = std::move(machine);
    });
}

void LinkStatusBoard::attempting(std::string machine) {
    change([&](LinkStatus& s) {
        // A retry to the same address leaves the record alone: a machine that keeps failing stays
        // "not connected" instead of flickering through "connecting".
        if (s.machine == machine) return;
        // Another address: what was known of the old one says nothing of it.
        s.machine = std::move(machine);
        s.state = LinkStatus::State::connecting;
        s.since = WallClock::now();
    });
}

void LinkStatusBoard::connected() {
    change([](LinkStatus& s) {
        s.state = LinkStatus::State::connected;
        s.since = WallClock::now();
    });
}

void LinkStatusBoard::attempt_failed(Error why) {
    change([&](LinkStatus& s) {
        const auto at = WallClock::now();
        // Only the first failure in a row sets `since`. With failures at 10:00:00 and 10:00:05,
        // `since` stays 10:00:00 while failed_at moves to 10:00:05.
        if (s.state != LinkStatus::State::not_connected) {
            s.state = LinkStatus::State::not_connected;
            s.since = at;
        }
        s.reason = std::move(why.text);
        s.kind = why.kind;
        s.failed_at = at;
    });
}

void LinkStatusBoard::connection_ended() {
    change([](LinkStatus& s) {
        // After a failed attempt the state stays not_connected, with its reason.
        if (s.state != LinkStatus::State::connected) return;
        s.state = LinkStatus::State::connecting;
        s.since = WallClock::now();
    });
}

void LinkStatusBoard::event_arrived(std::string_view text) {
    {
        // Released before the watchers run, so an event watcher may call read().
        std::lock_guard lock(mutex_);
        status_.last_event = WallClock::now();
    }
    std::lock_guard watching(event_watch_mutex_);
    for (const auto& [id, watcher] : event_watchers_) watcher(text);
}

void LinkStatusBoard::call_failed(std::string path, Error why) {
    std::lock_guard lock(mutex_);
    status_.call_failure = CallFailure{std::move(path), std::move(why.text), why.kind, WallClock::now()};
    // Stored under the lock, so the flag and the record change together.
    call_failure_held_.store(true, std::memory_order_release);
}

void LinkStatusBoard::call_succeeded() {
    // Every call that went well comes here: the common case takes no lock.
    if (!call_failure_held_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(mutex_);
    status_.call_failure.reset();
    call_failure_held_.store(false, std::memory_order_release);
}

// The source is left without a board, so its destructor ends nothing.
LinkStatusBoard::Watch::Watch(Watch&& other) noexcept
    : board_(std::exchange(other.board_, nullptr)), of_(other.of_), id_(other.id_) {}

LinkStatusBoard::Watch& LinkStatusBoard::Watch::operator=(Watch&& other) noexcept {
    if (this != &other) {
        // The subscription held so far ends before the new one is taken over; without the self
        // check, assigning a watch to itself would end it.
        end();
        board_ = std::exchange(other.board_, nullptr);
        of_ = other.of_;
        id_ = other.id_;
    }
    return *this;
}

void LinkStatusBoard::Watch::end() noexcept {
    // Clearing the pointer first makes a second end() do nothing, such as the destructor's after
    // an explicit one.
    if (auto* board = std::exchange(board_, nullptr)) board->unwatch(of_, id_);
}

LinkStatusBoard::Watch LinkStatusBoard::watch(Watcher watcher) {
    // Waits for running watchers to finish. A watcher of changes must not call this itself, as its
    // thread already holds the lock.
    std::lock_guard watching(watch_mutex_);
    // One counter serves all three lists, so an id is unique across the board.
    const auto id = next_id_.fetch_add(1);
    watchers_.emplace_back(id, std::move(watcher));
    return Watch(this, Watch::Of::changes, id);
}

LinkStatusBoard::Watch LinkStatusBoard::watch_events(EventWatcher watcher) {
    std::lock_guard watching(event_watch_mutex_);
    const auto id = next_id_.fetch_add(1);
    event_watchers_.emplace_back(id, std::move(watcher));
    return Watch(this, Watch::Of::events, id);
}

LinkStatusBoard::Watch LinkStatusBoard::watch_short_connections(ShortWatcher watcher) {
    // The same lock as for changes, since tell() runs both lists under it.
    std::lock_guard watching(watch_mutex_);
    const auto id = next_id_.fetch_add(1);
    short_watchers_.emplace_back(id, std::move(watcher));
    return Watch(this, Watch::Of::short_connections, id);
}

// Under the lock its watchers run under: once it returns, none of them runs.
void LinkStatusBoard::unwatch(Watch::Of of, std::uint64_t id) noexcept {
    const auto is = [id](const auto& entry) { return entry.first == id; };
    if (of == Watch::Of::events) {
        std::lock_guard watching(event_watch_mutex_);
        std::erase_if(event_watchers_, is);
        return;
    }
    std::lock_guard watching(watch_mutex_);
    if (of == Watch::Of::changes) std::erase_if(watchers_, is);
    else std::erase_if(short_watchers_, is);
}
