#pragma once
// What the program knows of its connection to the machine, as the operator
// sees it: written by the event link (and the pass-through, for its calls),
// read by /status, the settings page and the tray's tooltip. Safe from any
// thread; a read is a copy taken under a lock held only for that copy.
#include "common/clock_text.hpp"
#include "common/error.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct CallFailure {
    std::string path;    // "/api/v3/json/option/machine_io", without the query
    std::string reason;  // "connect: Connection refused"
    FailureKind kind = FailureKind::other;
    WallClock::time_point at;
};

struct LinkStatus {
    enum class State { connecting, connected, not_connected };
    State state = State::connecting;
    // "host:port" as the link's latest attempt read it; empty before the first.
    std::string machine;
    // When `state` began: the connection opened, or the first of the failures
    // in a row (an attempt that fails like the one before changes nothing).
    WallClock::time_point since{};
    // The latest failed attempt's reason, as "Connection failed: " logs it, and
    // its time; kept while connected, so the last trouble can still be told.
    std::string reason;
    FailureKind kind = FailureKind::other;  // of that attempt
    std::optional<WallClock::time_point> failed_at;
    std::optional<WallClock::time_point> last_event;  // the latest message from the machine
    std::optional<CallFailure> call_failure;          // the latest /api/ call that failed, until one succeeds
};

// Connections that ended before they were told: a machine that takes each one
// and drops it at once.
struct ShortConnections {
    std::uint64_t count = 0;
    std::string machine;          // of the latest of them
    WallClock::time_point first;  // when the first of them opened
};

// How the program's board tells its changes (LinkStatusBoard::pace): a
// connection once it has lasted this long, any other change at once but never
// sooner than this after the one before.
inline constexpr std::chrono::milliseconds link_state_settle{1000};
// Short connections summed up at most this often while they go on.
inline constexpr std::chrono::seconds short_connections_every{60};

// "connecting", "connected", "not connected".
std::string_view state_text(LinkStatus::State state) noexcept;

// The log file's line for a change of the link's state: "link: connected to
// 10.0.0.5:8081", "link: not connected to 10.0.0.5:8081: refused (connect:
// Connection refused)".
std::string state_line(const LinkStatus& status);
// The same for connections that were not told: "link: 54 connections to
// 10.0.0.5:8081 lasted under a second since 21:30:05".
std::string short_connections_line(const ShortConnections& connections);

// What there is to tell at one time, in this order.
struct LinkNews {
    std::optional<ShortConnections> short_connections;
    std::optional<LinkStatus> change;
};

class LinkPacer;

class LinkStatusBoard {
public:
    LinkStatusBoard();
    ~LinkStatusBoard();
    LinkStatusBoard(const LinkStatusBoard&) = delete;
    LinkStatusBoard& operator=(const LinkStatusBoard&) = delete;

    // What the operator is shown: the link's state as last told (see pace),
    // with its latest event and failed call.
    LinkStatus read() const;

    // From now on changes reach the watchers and read() at a pace a person can
    // read (LinkPacer): a connection once it has lasted `settle`, anything else
    // at once but at most once per `settle`; connections that ended sooner are
    // summed up. Paced changes are told on a thread of the board's own. Until
    // then every change is told as it is made.
    Result<void> pace(std::chrono::milliseconds settle = link_state_settle);

    // The link's side.
    void starting(std::string machine);    // a supervisor starts for this address (or "": unknown): connecting
    void attempting(std::string machine);  // an attempt read this address
    void connected();
    void attempt_failed(Error why);
    void connection_ended();  // after being connected: connecting again
    void event_arrived(std::string_view text);

    // The pass-through's side.
    void call_failed(std::string path, Error why);
    void call_succeeded();

    // One watcher's subscription: told until its end (end() or the
    // destructor); once that returns, its watcher is not running and won't
    // run. The board must outlive it. A watcher must not end its own watch.
    class [[nodiscard]] Watch {
    public:
        Watch() noexcept = default;
        Watch(Watch&& other) noexcept;
        Watch& operator=(Watch&& other) noexcept;
        ~Watch() { end(); }
        void end() noexcept;
        explicit operator bool() const noexcept { return board_ != nullptr; }

    private:
        friend class LinkStatusBoard;
        enum class Of : std::uint8_t { changes, events, short_connections };
        Watch(LinkStatusBoard* board, Of of, std::uint64_t id) noexcept : board_(board), of_(of), id_(id) {}
        LinkStatusBoard* board_ = nullptr;
        Of of_ = Of::changes;
        std::uint64_t id_ = 0;
    };

    // Told after every change of state, address or reason (not of events or
    // calls), on the thread that made it or, paced, on the board's, one call at
    // a time; the watchers in the order they began.
    using Watcher = std::function<void(const LinkStatus&)>;
    Watch watch(Watcher watcher);

    // Told of every text message from the machine, on the link's I/O thread,
    // before the next one is read: it must be quick.
    using EventWatcher = std::function<void(std::string_view text)>;
    Watch watch_events(EventWatcher watcher);

    // Told of the connections that ended before they were told, before the
    // next change and at most every short_connections_every while they go on
    // (the log file); told as the changes are.
    using ShortWatcher = std::function<void(const ShortConnections&)>;
    Watch watch_short_connections(ShortWatcher watcher);

private:
    template <class Change>
    void change(Change&& change);
    void tell(const LinkNews& news);  // under watch_mutex_
    void pace_loop();

    mutable std::mutex mutex_;
    LinkStatus status_;  // the link's own, as it is now
    std::unique_ptr<LinkPacer> pacer_;  // what of it is told; under mutex_
    std::atomic<bool> call_failure_held_{false};
    void unwatch(Watch::Of of, std::uint64_t id) noexcept;

    std::mutex watch_mutex_;  // held while the watchers of changes and short connections run
    std::vector<std::pair<std::uint64_t, Watcher>> watchers_;
    std::vector<std::pair<std::uint64_t, ShortWatcher>> short_watchers_;
    std::condition_variable pace_wake_;  // with mutex_
    bool pace_stop_ = false;             // under mutex_
    std::thread pace_thread_;
    std::mutex event_watch_mutex_;  // held while the event watchers run
    std::vector<std::pair<std::uint64_t, EventWatcher>> event_watchers_;
    std::atomic<std::uint64_t> next_id_{1};
};
