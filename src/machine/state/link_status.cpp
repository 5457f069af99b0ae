#include "machine/state/link_status.hpp"

#include <tuple>

std::string_view state_text(LinkStatus::State state) noexcept {
    switch (state) {
        case LinkStatus::State::connecting: return "connecting";
        case LinkStatus::State::connected: return "connected";
        case LinkStatus::State::not_connected: return "not connected";
    }
    return "connecting";
}

std::string state_line(const LinkStatus& s) {
    std::string line = "link: " + std::string(state_text(s.state));
    if (!s.machine.empty()) line += " to " + s.machine;
    if (s.state == LinkStatus::State::not_connected)
        line += ": " + std::string(kind_name(s.kind)) + " (" + s.reason + ")";
    return line;
}

LinkStatusBoard::LinkStatusBoard() { status_.since = WallClock::now(); }

LinkStatus LinkStatusBoard::read() const {
    std::lock_guard lock(mutex_);
    return status_;
}

// Applies `change` and tells the watcher when what it shows has changed. The
// watcher runs outside the record's lock, so it may read the board again.
template <class Change>
void LinkStatusBoard::change(Change&& change) {
    std::unique_lock watching(watch_mutex_);
    LinkStatus now;
    bool shown_changed = false;
    const bool watched = watcher_ || !watchers_.empty();
    {
        std::lock_guard lock(mutex_);
        const auto shown = std::tie(status_.state, status_.machine, status_.reason, status_.kind);
        const auto before = std::make_tuple(status_.state, status_.machine, status_.reason, status_.kind);
        change(status_);
        shown_changed = shown != before;
        if (shown_changed && watched) now = status_;
    }
    if (!shown_changed) return;
    if (watcher_) watcher_(now);
    for (const auto& [id, watcher] : watchers_) watcher(now);
}

void LinkStatusBoard::starting() {
    change([](LinkStatus& s) {
        s.state = LinkStatus::State::connecting;
        s.since = WallClock::now();
    });
}

void LinkStatusBoard::attempting(std::string machine) {
    change([&](LinkStatus& s) {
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
        if (s.state != LinkStatus::State::connected) return;
        s.state = LinkStatus::State::connecting;
        s.since = WallClock::now();
    });
}

void LinkStatusBoard::event_arrived(std::string_view text) {
    {
        std::lock_guard lock(mutex_);
        status_.last_event = WallClock::now();
    }
    std::lock_guard watching(event_watch_mutex_);
    if (event_watcher_) event_watcher_(text);
    for (const auto& [id, watcher] : event_watchers_) watcher(text);
}

void LinkStatusBoard::call_failed(std::string path, Error why) {
    std::lock_guard lock(mutex_);
    status_.call_failure = CallFailure{std::move(path), std::move(why.text), why.kind, WallClock::now()};
    call_failure_held_.store(true, std::memory_order_release);
}

void LinkStatusBoard::call_succeeded() {
    // Every call that went well comes here: the common case takes no lock.
    if (!call_failure_held_.load(std::memory_order_acquire)) return;
    std::lock_guard lock(mutex_);
    status_.call_failure.reset();
    call_failure_held_.store(false, std::memory_order_release);
}

void LinkStatusBoard::watch_events(EventWatcher watcher) {
    std::lock_guard watching(event_watch_mutex_);
    event_watcher_ = std::move(watcher);
}

void LinkStatusBoard::watch(Watcher watcher) {
    std::lock_guard watching(watch_mutex_);
    std::lock_guard lock(mutex_);
    watcher_ = std::move(watcher);
}

LinkStatusBoard::WatchId LinkStatusBoard::add_watcher(Watcher watcher) {
    std::lock_guard watching(watch_mutex_);
    const WatchId id = next_id_.fetch_add(1);
    watchers_.emplace_back(id, std::move(watcher));
    return id;
}

void LinkStatusBoard::remove_watcher(WatchId id) {
    std::lock_guard watching(watch_mutex_);
    std::erase_if(watchers_, [id](const auto& entry) { return entry.first == id; });
}

LinkStatusBoard::WatchId LinkStatusBoard::add_event_watcher(EventWatcher watcher) {
    std::lock_guard watching(event_watch_mutex_);
    const WatchId id = next_id_.fetch_add(1);
    event_watchers_.emplace_back(id, std::move(watcher));
    return id;
}

void LinkStatusBoard::remove_event_watcher(WatchId id) {
    std::lock_guard watching(event_watch_mutex_);
    std::erase_if(event_watchers_, [id](const auto& entry) { return entry.first == id; });
}
