#pragma once
// The event link: a supervisor thread (`ws_loop`) that keeps one WebSocket
// connection to the machine, reconnecting a second after each one ends, for as
// long as the link is meant to run.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class LinkStatusBoard;
class MachineAccess;

// How long our close frame waits for the machine's answer, and a write for the
// machine to read it; then the connection is cut.
inline constexpr std::chrono::milliseconds closing_limit{5000};
// The same at the end of a desktop session, which Windows holds for a few
// seconds at most: the last lines must still be written after it.
inline constexpr std::chrono::milliseconds session_end_closing_limit{1000};

// The one subprotocol offered in Sec-WebSocket-Protocol; the machine must echo it.
inline constexpr std::string_view machine_event_subprotocol = "pelorin.events.v1";

class EventLink {
public:
    // Shows the operator a modal box; false when it could not be shown.
    using ShowMessage = std::function<bool(const std::string&)>;
    using TextHandler = std::function<void(std::string)>;

    // Reads the machine's address through `machine` at every attempt; the
    // status checks that a `contact_end` event runs tell their failures through
    // `show`. Nothing runs before start_ws_loop.
    EventLink(MachineAccess& machine, ShowMessage show);
    // Stops the link and waits for every supervisor it started.
    ~EventLink();
    EventLink(const EventLink&) = delete;
    EventLink& operator=(const EventLink&) = delete;

    // Safe from any thread. start_ws_loop's callers stop and join the
    // supervisor before (the restart lock below orders them); after end_for_good
    // it starts nothing and returns false.
    bool start_ws_loop();
    void stop_ws_loop();
    void join_ws_loop();

    // The program's end: from now on nothing starts the link again, then it is
    // stopped and joined under the restart lock, so a save or "Restart" under
    // way can't bring up a link after the end was chosen.
    // `close_within` bounds the wait for the machine's answer to the close (at a
    // desktop session's end the time is short).
    void end_for_good(std::chrono::milliseconds close_within = closing_limit);
    bool ending() const noexcept;

    // Held by a caller for its whole stop, join, (save,) start sequence, so that
    // two restarts at once (tray and settings form) never leave two supervisors
    // running.
    std::unique_lock<std::mutex> lock_ws_restarts();

    // What a text message from the machine makes the program do; runs off the
    // link's I/O, and the next message is read only after it has returned.
    // Defaults to the event-message handling; tests replace it (null: the
    // default again). A connection keeps the handler it started with.
    void set_text_handler(TextHandler handler);

    // The link's state as the operator is shown it; also kept by the
    // pass-through's calls.
    LinkStatusBoard& status() noexcept;

    struct State;

private:
    std::unique_ptr<State> state_;
};
