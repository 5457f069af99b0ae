#pragma once
// What the open pages are pushed: the link's state at each change and the
// machine's events as the link reads them, made into messages once and handed
// to every subscriber (the pages' WebSocket sessions). No polls: a page learns
// when something happens.
#include "common/words.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class LinkStatusBoard;

class LiveHub {
public:
    using Message = std::shared_ptr<const std::string>;
    // Runs on the thread that made the change (the link's, or a call's): it
    // must only queue, and must not end its own seat.
    using Sink = std::function<void(const Message&)>;

    // Pages open at once; past it a new one is refused (each holds a descriptor).
    static constexpr std::size_t default_seats = 256;

    // `saved`: the stored address ("host:port"), asked when a state message is made.
    LiveHub(LinkStatusBoard& board, std::string version, std::function<std::string()> saved,
            std::size_t seats = default_seats);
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
        void leave() noexcept;

    private:
        friend class LiveHub;
        Seat(std::shared_ptr<Table> table, std::shared_ptr<Place> place) noexcept;
        std::shared_ptr<Table> table_;
        std::shared_ptr<Place> place_;
    };

    // An empty seat when all are taken.
    Seat take_seat();
    // From now on every message to `seat`, state ones in `language`; the first
    // is the state of the moment, and every change made after it comes after it.
    void subscribe(Seat& seat, Language language, Sink sink);

    std::size_t seats() const noexcept;
    std::size_t seats_taken() const;
    std::size_t subscribers() const;

    // {"type":"state",...} and {"type":"event",...}, as the pages read them.
    std::string state_message(Language language) const;
    static std::string event_message(std::string_view machine_text);

private:
    void publish_state();
    void publish_event(std::string_view text);

    LinkStatusBoard& board_;
    const std::string version_;
    const std::function<std::string()> saved_;
    // Shared with the seats, which may outlive the hub.
    std::shared_ptr<Table> table_;
    std::uint64_t state_watch_ = 0;
    std::uint64_t event_watch_ = 0;
};
