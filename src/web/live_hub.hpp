#pragma once
// What the open pages are pushed: the link's state at each change and the
// machine's events as the link reads them, made into messages once and handed
// to every subscriber (the pages' WebSocket sessions). No polls: a page learns
// when something happens.
#include "common/words.hpp"
#include "machine/state/link_status.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>


// Who may sit in the hub, and how fast it tells them. The operator's own pages
// must never find it full: another PC (or a program on it) can hold only so
// many seats, and never the ones kept for this PC.
struct LiveRules {
    std::size_t seats = 256;            // pages open at once (each holds a descriptor)
    std::size_t kept_for_this_pc = 64;  // of them, seats no other PC may take
    std::size_t per_other_pc = 16;      // what one other PC may hold
    // A page that was sent nothing and said nothing for this long gives its
    // seat up, but only when a new page needs one and none is free.
    std::chrono::milliseconds idle{30'000};
    // Events come to the pages as they come, up to `event_burst` at once; past
    // that, one every `event_gap`: the events between are summed up, a page
    // being told the last of them (a contact's end before any other).
    std::chrono::milliseconds event_gap{50};
    int event_burst = 16;
};

class LiveHub {
public:
    using Message = std::shared_ptr<const std::string>;
    // Runs on the thread that made the change (the link's, or a call's): it
    // must only queue, and must not end its own seat.
    using Sink = std::function<void(const Message&)>;
    // Asks a page's session to end, its seat given to a newer page: it must
    // only queue.
    using End = std::function<void()>;

    // What of an event's texts a page is given: it needs which action it was
    // and whether it carried an error.
    static constexpr std::size_t action_bytes = 64;
    static constexpr std::size_t error_bytes = 256;

    // `saved`: the stored address ("host:port"), asked when a state message is made.
    LiveHub(LinkStatusBoard& board, std::string version, std::function<std::string()> saved, LiveRules rules = {});
    // Tells nobody anything more. Seats still held may outlive it: their end
    // only gives back what they hold.
    ~LiveHub();
    LiveHub(const LiveHub&) = delete;
    LiveHub& operator=(const LiveHub&) = delete;

    struct Table;
    struct Place;

    // One page's place, from before its handshake to its end: while held it
    // counts against the hub's seats, and once subscribed its sink is told
    // every message. Its end (leave() or the destructor) gives the seat back;
    // once that returns, the sink is not running and won't run again.
    class Seat {
    public:
        Seat() noexcept = default;
        Seat(Seat&&) noexcept = default;
        Seat& operator=(Seat&& other) noexcept;
        ~Seat();
        explicit operator bool() const noexcept { return place_ != nullptr; }
        // The page said something: it is not idle.
        void touch() noexcept;
        void leave() noexcept;

    private:
        friend class LiveHub;
        Seat(std::shared_ptr<Table> table, std::shared_ptr<Place> place) noexcept;
        std::shared_ptr<Table> table_;
        std::shared_ptr<Place> place_;
    };

    // A seat for a page of `peer` (its address as text; `this_pc`: loopback or
    // one of this PC's addresses), by the rules; empty when none may be had.
    // A page that has been idle may be told to end for it.
    Seat take_seat(const std::string& peer, bool this_pc);
    // From now on every message to `seat`, state ones in `language`; the first
    // is the state of the moment, and every change made after it comes after
    // it. `end` is run when the seat is given to a newer page.
    void subscribe(Seat& seat, Language language, Sink sink, End end = nullptr);

    const LiveRules& rules() const noexcept;
    std::size_t seats_taken() const;
    std::size_t subscribers() const;

    // {"type":"state",...} and {"type":"event",...}, as the pages read them.
    std::string state_message(Language language) const;
    static std::string event_message(std::string_view machine_text);

private:
    void publish_state();
    void publish_event(std::string_view text);
    void tell_all(const Message& message);
    void send_summed();
    void refill(std::chrono::steady_clock::time_point now);

    LinkStatusBoard& board_;
    const std::string version_;
    const std::function<std::string()> saved_;
    // Shared with the seats, which may outlive the hub.
    std::shared_ptr<Table> table_;
    LinkStatusBoard::Watch state_watch_;
    LinkStatusBoard::Watch event_watch_;

    // Events in a flood: the one still to tell, sent by a thread of its own
    // once the gap has passed (made at the first flood, asleep without one).
    std::mutex events_mutex_;
    std::condition_variable events_cv_;
    std::mutex telling_mutex_;  // one event message at a time, in order
    Message held_;
    bool held_ends_contact_ = false;
    // Events that may be told at once: one more each gap, up to the burst,
    // counted from `counted_`.
    double may_tell_ = 0;
    std::chrono::steady_clock::time_point counted_{};
    bool ending_ = false;
    std::thread summer_;
};
