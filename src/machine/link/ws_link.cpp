#include "machine/link/ws_link.hpp"

#include "common/background.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/single_box.hpp"
#include "machine/http/failure_kind.hpp"
#include "machine/http/machine_access.hpp"
#include "machine/http/status.hpp"
#include "machine/http/target_url.hpp"
#include "machine/link/events.hpp"
#include "machine/state/link_status.hpp"
#include "platform/network.hpp"
#include "store/settings.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

// How one connection runs. The stream lives on a runtime of its own, run by the
// supervisor thread. Its reader role is an async_read loop; its writer role
// only ever sends a Close (the program sends nothing else of its own), asked
// for by other threads through the outgoing queue, which posts to the runtime.
// Both stay on that one thread, because a read and a write from two threads
// corrupt the wire (the automatic pong lands inside a half-written frame). A
// text message is handed to a worker thread (status checks and their message
// box can take minutes) and the next read starts only once it is done, so
// messages are handled one at a time, in order. A stop abandons the checks and
// leaves a box up without waiting for its OK (EventHandling). Pings are
// answered by the WebSocket layer from inside the pending read, with the
// ping's payload.
//
// No write may hold the connection: a machine that reads nothing (while it
// floods us with pings, say) leaves our pong waiting for ever, and with it the
// close frame a stop asks for, which waits for the pong's write to finish. So
// the socket under the WebSocket layer arms a timer when a write starts and
// drops it when the write ends; a write that waited the closing limit closes
// the socket: every pending operation ends, and the connection ends through
// its usual paths. A stop's close gets the same limit, counted from the stop's
// request.

namespace net = boost::asio;

namespace {

std::string seconds_text(std::chrono::milliseconds limit) {
    const auto ms = limit.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr auto retry_pause = std::chrono::seconds(1);
constexpr auto connect_limit = std::chrono::seconds(5);   // TCP connect plus opening handshake
constexpr std::size_t message_limit = 4 * 1024 * 1024;
// A machine that lost power or its network answers nothing, and closes nothing:
// after this much silence the system asks, and gives up after the probes.
constexpr auto keep_alive_idle = std::chrono::seconds(10);
constexpr auto keep_alive_interval = std::chrono::seconds(5);
constexpr int keep_alive_probes = 3;

// An operator's box, up on a thread of its own: the event's handler waits for the
// OK, so the next message is read only after it, but a stop of the link ends
// that wait and the box stays until it is answered (or the program ends). The
// thread shares nothing with the link but this record.
class BoxWait {
public:
    void closed(bool shown) {
        std::lock_guard lock(mutex_);
        done_ = true;
        shown_ = shown;
        changed_.notify_all();
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Whether the box was shown (true for one still up when released).
    bool wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_ || released_; });
        return done_ ? shown_ : true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool shown_ = false;
    bool released_ = false;
};

// What a stop of the link does to the event being handled on a connection: the
// status checks under way are abandoned and a box's wait ends, so that neither a
// slow machine nor an operator away from the screen holds a save, "Restart" or
// the program's end.
class EventHandling {
public:
    void stop() {
        calls_.stop();
        std::lock_guard lock(mutex_);
        stopped_ = true;
        if (box_) box_->release();
    }

    ExchangeStop& calls() noexcept { return calls_; }

    // False when the box was not shown: none can be, or a box of the link's
    // is still up (one left by a stopped connection: the operator has one
    // failure to answer already).
    bool show(SingleBox& slot, const EventLink::ShowMessage& show, const std::string& text) {
        if (!show) return false;
        auto box = std::make_shared<BoxWait>();
        {
            std::lock_guard lock(mutex_);
            if (stopped_) box->release();
            box_ = box;
        }
        if (!slot.open(show, text, [box](bool shown) { box->closed(shown); })) {
            std::lock_guard lock(mutex_);
            box_.reset();
            return false;
        }
        const bool shown = box->wait();
        std::lock_guard lock(mutex_);
        box_.reset();
        return shown;
    }

private:
    ExchangeStop calls_;
    std::mutex mutex_;
    bool stopped_ = false;
    std::shared_ptr<BoxWait> box_;
};

// What other threads ask of a connection's writer; closing is the only thing
// the program ever sends. Asking fails once the writer is gone, and from then
// on the queue no longer knows the connection's runtime, which goes with it.
class Outgoing {
public:
    explicit Outgoing(net::io_context& io) : io_(&io) {}

    // false when the connection that read this queue is over.
    bool send_close() {
        std::lock_guard lock(mutex_);
        if (!io_) return false;
        close_asked_ = true;
        net::post(*io_, [keep = wake_]() {
            if (*keep) (*keep)();
        });
        return true;
    }

    // Whether a close was asked for since the last call.
    bool take_close() {
        std::lock_guard lock(mutex_);
        return std::exchange(close_asked_, false);
    }

    void set_wake(std::function<void()> wake) { *wake_ = std::move(wake); }

    // The writer has ended, or the connection is over on any path: later asks
    // fail and never touch the runtime again.
    void close() {
        std::lock_guard lock(mutex_);
        io_ = nullptr;
        *wake_ = nullptr;
    }

private:
    net::io_context* io_;  // null once closed
    std::mutex mutex_;
    bool close_asked_ = false;
    std::shared_ptr<std::function<void()>> wake_ = std::make_shared<std::function<void()>>();
};

class TimedSocket;

// A write's handler, told first that the write is over; whatever the handler
// came with (executor, allocator, cancellation slot) stays associated with it.
template <class Handler>
struct WriteDone {
    Handler handler;
    TimedSocket* socket;
    void operator()(beast::error_code ec, std::size_t bytes);
};

// The TCP socket that the WebSocket layer runs over, passing everything on as
// it is. A write that waits the closing limit closes the socket: the machine
// reads nothing. A write that completes, even in part, is over: the machine
// took something. The timer runs only while a write is under way, so an idle
// link wakes nobody.
class TimedSocket {
public:
    using executor_type = tcp::socket::executor_type;

    explicit TimedSocket(net::io_context& io) : socket_(io), write_limit_(io) {}
    TimedSocket(const TimedSocket&) = delete;
    TimedSocket& operator=(const TimedSocket&) = delete;

    executor_type get_executor() noexcept { return socket_.get_executor(); }
    tcp::socket& next_layer() noexcept { return socket_; }
    const tcp::socket& next_layer() const noexcept { return socket_; }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return socket_.async_read_some(buffers, std::forward<Token>(token));
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return net::async_initiate<Token, void(beast::error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& buffers) {
                watch_write();
                socket_.async_write_some(buffers, WriteDone<std::decay_t<decltype(handler)>>{std::move(handler), this});
            },
            token, buffers);
    }

private:
    template <class Handler>
    friend struct WriteDone;

    void watch_write() {
        write_limit_.expires_after(closing_limit);
        write_limit_.async_wait([this](beast::error_code ec) {
            if (ec) return;  // the write ended first
            log_line("Send Loop error: the machine read nothing for " + seconds_text(closing_limit) +
                     "; connection ended");
            // Every operation pending on the socket ends, and the connection with them.
            beast::error_code ignored;
            socket_.close(ignored);
        });
    }

    tcp::socket socket_;
    net::steady_timer write_limit_;
};

template <class Handler>
void WriteDone<Handler>::operator()(beast::error_code ec, std::size_t bytes) {
    socket->write_limit_.cancel();
    std::move(handler)(ec, bytes);
}

// The WebSocket layer closes its connection through these, found by argument
// lookup: the TCP socket's own.
[[maybe_unused]] void teardown(beast::role_type role, TimedSocket& socket, beast::error_code& ec) {
    websocket::teardown(role, socket.next_layer(), ec);
}

template <class TeardownHandler>
void async_teardown(beast::role_type role, TimedSocket& socket, TeardownHandler&& handler) {
    websocket::async_teardown(role, socket.next_layer(), std::forward<TeardownHandler>(handler));
}

using MachineStream = websocket::stream<TimedSocket>;

}  // namespace

template <template <typename, typename> class Associator, class Handler, class DefaultCandidate>
struct boost::asio::associator<Associator, WriteDone<Handler>, DefaultCandidate> : Associator<Handler, DefaultCandidate> {
    static typename Associator<Handler, DefaultCandidate>::type get(const WriteDone<Handler>& h) noexcept {
        return Associator<Handler, DefaultCandidate>::get(h.handler);
    }
    static auto get(const WriteDone<Handler>& h, const DefaultCandidate& c) noexcept
        -> decltype(Associator<Handler, DefaultCandidate>::get(h.handler, c)) {
        return Associator<Handler, DefaultCandidate>::get(h.handler, c);
    }
};

struct EventLink::State {
    State(MachineAccess& machine, ShowMessage show) : machine(machine), show(std::move(show)) {}

    MachineAccess& machine;
    const ShowMessage show;
    std::atomic<bool> running{true};
    std::atomic<bool> ended{false};  // end_for_good: nothing starts the link again
    std::atomic<std::chrono::milliseconds> close_within{closing_limit};  // for a close asked from now on
    net::io_context* attempt = nullptr;  // the runtime of a connection being opened; under sender_mutex
    std::mutex handle_mutex;
    std::optional<std::thread> handle;
    std::mutex sender_mutex;
    std::shared_ptr<Outgoing> sender;
    std::shared_ptr<EventHandling> handling;  // of the connection being opened or open; under sender_mutex
    std::mutex restart_mutex;
    std::mutex sleep_mutex;
    std::condition_variable wake_sleep;
    std::mutex handler_mutex;
    TextHandler text_handler;  // null: default_handler
    LinkStatusBoard status;
    SingleBox box_slot;  // the status checks' boxes

    // The Close queued on the connection, an attempt under way cut short, the
    // pause before the next one woken.
    void stop(bool tell_send_error) {
        {
            std::lock_guard lock(sender_mutex);
            if (sender && !sender->send_close() && tell_send_error)
                log_line("send error: the connection's writer is gone (Close not sent)");
            if (handling) handling->stop();
            running.store(false);
            if (attempt) attempt->stop();
        }
        std::lock_guard lock(sleep_mutex);
        wake_sleep.notify_all();
    }

    // The event-message handling, on one connection.
    TextHandler default_handler(std::shared_ptr<EventHandling> handling) {
        return [this, handling = std::move(handling)](std::string text) {
            handle_event_message(std::move(text), [&] {
                run_status_queries(
                    machine, [&](const std::string& box) { return handling->show(box_slot, show, box); },
                    &handling->calls());
            });
        };
    }
};

namespace {

using State = EventLink::State;

class Connection {
public:
    Connection(net::io_context& io, MachineStream& ws, std::shared_ptr<Outgoing> queue,
               std::function<void(std::string)> handler, LinkStatusBoard& status,
               const std::atomic<std::chrono::milliseconds>& close_within)
        : io_(io), ws_(ws), queue_(std::move(queue)), handler_(std::move(handler)), status_(status),
          close_within_(close_within), guard_(net::make_work_guard(io)) {}

    // Both roles run until the connection is over; then run() returns.
    void run() {
        queue_->set_wake([this] { write_next(); });
        ws_.control_callback([](websocket::frame_type kind, beast::string_view payload) {
            if (kind == websocket::frame_type::ping && log_enabled(LogOutput::standard_output)) {
                log_line("Replying to ping;", LogFlood::detail);
                log_line("transferring: Pong(" + bytes_literal(payload) + ")", LogFlood::detail);
            }
        });
        read_next();
        write_next();
        io_.run();
    }

private:
    void read_next() {
        ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) { on_read(ec); });
    }

    void on_read(beast::error_code ec) {
        if (ec) {
            // Closed by the machine, or cut short after our own close: normal ends.
            if (ec != websocket::error::closed && ec != net::error::operation_aborted)
                log_line("Receive Loop error: " + ec.message());
            return end_reader();
        }
        if (!ws_.got_text()) {  // binary messages carry nothing for us
            buffer_.consume(buffer_.size());
            return read_next();
        }
        std::string text = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        status_.event_arrived(text);
        worker_.push([this, text = std::move(text)]() mutable {
            try {
                handler_(std::move(text));
            } catch (const std::exception& e) {
                log_line(std::string("event handling failed: ") + e.what());
            } catch (...) {
                log_line("event handling failed");
            }
            net::post(io_, [this] { read_next(); });
        });
    }

    void end_reader() {
        log_console_line("receive_loop ends;");
        reader_done_ = true;
        // Ask the writer to finish; it may already be gone.
        queue_->send_close();
        write_next();
        finish_if_done();
    }

    void write_next() {
        if (writing_ || writer_done_) return;
        if (!queue_->take_close()) {
            if (reader_done_) end_writer();  // nothing more will come for a reader that has ended
            return;
        }
        // Close is the only kind the program sends: an empty close frame, then
        // the machine's answer, bounded by the closing limit.
        writing_ = true;
        ws_.async_close(websocket::close_reason{}, [this](beast::error_code) {
            writing_ = false;
            end_writer();
        });
        // The close waits first for a write under way; the WebSocket layer's own
        // limit on the machine's answer starts only once the frame is written
        // (and, armed just now, before this one, it comes first when it runs).
        const auto limit = close_within_.load();
        closing_.expires_after(limit);
        closing_.async_wait([this, limit](beast::error_code ec) {
            if (ec || over_ || !beast::get_lowest_layer(ws_).is_open()) return;
            cut("Send Loop error: the machine took no close within " + seconds_text(limit) +
                "; connection ended");
        });
    }

    // Closing the socket ends every operation pending on it, and so the connection.
    void cut(const std::string& why) {
        log_line(why);
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).close(ignored);
    }


    void end_writer() {
        if (writer_done_) return;
        writer_done_ = true;
        queue_->close();
        log_console_line("send_loop ends;");
        if (!reader_done_) {
            // The machine has not closed its side: stop reading as well.
            beast::error_code ignored;
            beast::get_lowest_layer(ws_).cancel(ignored);
        }
        finish_if_done();
    }

    void finish_if_done() {
        if (!reader_done_ || !writer_done_) return;
        over_ = true;
        closing_.cancel();
        guard_.reset();
        // The WebSocket layer's own timer on a close that we cut short would
        // hold the runtime to its full time: nothing of the connection is left
        // to run.
        io_.stop();
    }

    net::io_context& io_;
    MachineStream& ws_;
    std::shared_ptr<Outgoing> queue_;
    std::function<void(std::string)> handler_;
    LinkStatusBoard& status_;
    const std::atomic<std::chrono::milliseconds>& close_within_;
    // One message at a time, off the I/O thread; joined when the connection goes.
    BackgroundQueue worker_{1};
    net::executor_work_guard<net::io_context::executor_type> guard_;
    net::steady_timer closing_{io_};
    beast::flat_buffer buffer_;
    bool writing_ = false;
    bool reader_done_ = false;
    bool writer_done_ = false;
    bool over_ = false;
};

// Connects with the limit on connect plus handshake; checks the subprotocol.
Result<void> open_stream(net::io_context& io, MachineStream& ws, const MachineTarget& to) {
    std::optional<beast::error_code> outcome;
    std::string failed_step;
    tcp::resolver resolver(io);
    net::steady_timer limit(io);
    websocket::response_type answer;
    bool timed_out = false;

    limit.expires_after(connect_limit);
    limit.async_wait([&](beast::error_code ec) {
        if (ec) return;
        timed_out = true;
        resolver.cancel();
        beast::error_code ignored;
        beast::get_lowest_layer(ws).close(ignored);
    });
    auto finish = [&](const char* step, beast::error_code ec) {
        failed_step = step;
        outcome = ec;
        limit.cancel();
        // The outcome is known: the stream's own handshake timer must not hold
        // the attempt for its full time.
        if (ec) io.stop();
    };
    std::string host = to.host;
    if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    resolver.async_resolve(host, std::to_string(to.port), [&](beast::error_code ec, tcp::resolver::results_type found) {
        if (ec) return finish("resolve", ec);
        net::async_connect(beast::get_lowest_layer(ws), found, [&](beast::error_code ec, const tcp::endpoint&) {
            if (ec) return finish("connect", ec);
            // The program sends nothing of its own on this link, so only the
            // system's keep-alive notices a machine that went away silently.
            if (!platform::keep_alive(beast::get_lowest_layer(ws).native_handle(), keep_alive_idle, keep_alive_interval,
                                      keep_alive_probes))
                log_line("ws: keep-alive could not be set on the connection");
            ws.async_handshake(answer, to.host_header(), "/", [&](beast::error_code ec) { finish("handshake", ec); });
        });
    });
    io.run();
    io.restart();
    if (timed_out) return fail(failed_step + ": no answer within the time limit", FailureKind::timed_out);
    if (!outcome) return fail("the attempt was stopped");
    if (*outcome) {
        std::string why = failed_step + ": " + outcome->message();
        FailureKind kind = failure_kind(failed_step, *outcome);
        if (failed_step == "handshake" && answer.result_int() != 0 && answer.result_int() != 101) {
            why += " (the machine answered " + std::to_string(answer.result_int()) + ")";
            if (kind == FailureKind::other) kind = FailureKind::bad_answer;
        }
        return fail(why, kind);
    }
    // RFC 6455 4.1: a missing answer is the machine's choice; naming a token we
    // did not offer is a failure.
    const auto chosen = answer[beast::http::field::sec_websocket_protocol];
    if (!chosen.empty() && chosen != machine_event_subprotocol) {
        beast::error_code ignored;
        beast::get_lowest_layer(ws).close(ignored);
        return fail("handshake: the machine chose the subprotocol \"" + std::string(chosen) + "\", which was not offered",
                    FailureKind::bad_answer);
    }
    return {};
}

// A connection's runtime as other threads reach it, through the link's state:
// the attempt under way, then the open connection's queue and event handling.
// Whatever way the connection ends (an exception out of its runtime included),
// none of them leads to the runtime any more once this goes. The queue stays
// as the newest sending end, closed: a later stop is told that the Close
// could not be sent.
class Reachable {
public:
    explicit Reachable(State& state) : state_(state) {}
    ~Reachable() {
        std::lock_guard lock(state_.sender_mutex);
        if (state_.attempt == io_) state_.attempt = nullptr;
        if (queue_) queue_->close();
        if (handling_ && state_.handling == handling_) state_.handling.reset();
    }
    Reachable(const Reachable&) = delete;
    Reachable& operator=(const Reachable&) = delete;

    // Under sender_mutex, as the fields they set.
    void attempt(net::io_context* io) {
        io_ = io;
        state_.attempt = io;
    }
    void connection(std::shared_ptr<Outgoing> queue, std::shared_ptr<EventHandling> handling) {
        queue_ = queue;
        handling_ = handling;
        state_.sender = std::move(queue);
        state_.handling = std::move(handling);
    }

private:
    State& state_;
    net::io_context* io_ = nullptr;
    std::shared_ptr<Outgoing> queue_;
    std::shared_ptr<EventHandling> handling_;
};

Result<void> ws_connection(State& state) {
    auto row = state.machine.store().current_settings();
    if (!row) return fail(row.error().text, FailureKind::settings_unreadable);
    auto where = locate_machine(row->settings, "ws", "");
    log_line("Connecting to " + where.url);
    state.status.attempting(shown_address(row->settings));
    auto& target = where.target;
    if (!target) return fail(target.error());

    net::io_context io(1);
    MachineStream ws(io);
    Reachable reachable(state);  // made after the runtime: gone before it
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
        req.set(beast::http::field::sec_websocket_protocol, machine_event_subprotocol);
    }));
    websocket::stream_base::timeout limits{};
    limits.handshake_timeout = closing_limit;
    limits.idle_timeout = websocket::stream_base::none();
    limits.keep_alive_pings = false;
    ws.set_option(limits);
    ws.read_message_max(message_limit);
    {
        // A stop from now on ends the attempt at once instead of after its limit.
        std::lock_guard lock(state.sender_mutex);
        if (!state.running.load()) return fail("stopped before the attempt");
        reachable.attempt(&io);
    }
    auto opened = open_stream(io, ws, *target);
    {
        std::lock_guard lock(state.sender_mutex);
        reachable.attempt(nullptr);
    }
    if (!opened) return opened;
    // A connection's course is for standard output only: the file tells the
    // state it leads to, so a machine that drops each connection at once
    // leaves there only the attempts' lines, which it sums up.
    log_console_line("Successfully connected");
    state.status.connected();

    auto queue = std::make_shared<Outgoing>(io);
    auto handling = std::make_shared<EventHandling>();
    {
        std::lock_guard lock(state.sender_mutex);
        io.restart();  // a stop may have caught the attempt just as it succeeded
        reachable.connection(queue, handling);
        // A stop that came while this connection was being opened found no queue
        // to close: close it now, so the stop never waits on a live connection.
        if (!state.running.load()) {
            queue->send_close();
            handling->stop();
        }
    }
    EventLink::TextHandler handler;
    {
        std::lock_guard lock(state.handler_mutex);
        handler = state.text_handler ? state.text_handler : state.default_handler(handling);
    }
    log_console_line("Waiting for child threads to join");
    {
        Connection connection(io, ws, queue, std::move(handler), state.status, state.close_within);
        connection.run();
    }
    state.status.connection_ended();
    log_console_line("all joined.");
    return {};
}

// One attempt; whatever it throws (no descriptors left for its runtime, say)
// is a failed attempt like any other.
Result<void> attempt_connection(State& state) {
    try {
        return ws_connection(state);
    } catch (const std::exception& e) {
        return fail(std::string("the attempt failed: ") + e.what());
    } catch (...) {
        return fail("the attempt failed");
    }
}

void ws_loop(State& state) {
    while (state.running.load()) {
        if (auto done = attempt_connection(state); !done) {
            log_line("Connection failed: " + done.error().text);
            // An attempt cut short by a stop says nothing about the machine.
            if (state.running.load()) state.status.attempt_failed(done.error());
        }
        if (!state.running.load()) break;
        std::unique_lock lock(state.sleep_mutex);
        state.wake_sleep.wait_for(lock, retry_pause, [&] { return !state.running.load(); });
    }
    log_line("exiting.");
}

}  // namespace

EventLink::EventLink(MachineAccess& machine, ShowMessage show)
    : state_(std::make_unique<State>(machine, std::move(show))) {}

EventLink::~EventLink() {
    state_->stop(false);  // the link goes with its owner: no line for a Close not sent
    join_ws_loop();
}

bool EventLink::start_ws_loop() {
    auto& state = *state_;
    std::lock_guard lock(state.handle_mutex);
    if (state.ended.load()) return false;
    // Callers stop and join first; one that did not gets the old supervisor
    // stopped and joined here rather than left running beside the new one.
    if (state.handle) {
        state.stop(false);
        if (state.handle->joinable()) state.handle->join();
        state.handle.reset();
    }
    state.running.store(true);
    const auto row = state.machine.store().current_settings();
    state.status.starting(row ? shown_address(row->settings) : std::string());
    state.handle.emplace([&state] { ws_loop(state); });
    return true;
}

void EventLink::end_for_good(std::chrono::milliseconds close_within) {
    state_->ended.store(true);
    state_->close_within.store(close_within);
    state_->stop(true);  // a save's join under way ends sooner
    auto restarts = lock_ws_restarts();
    state_->stop(false);  // a supervisor that a save started just before
    join_ws_loop();
}

bool EventLink::ending() const noexcept { return state_->ended.load(); }

void EventLink::stop_ws_loop() { state_->stop(true); }

void EventLink::join_ws_loop() {
    auto& state = *state_;
    std::lock_guard lock(state.handle_mutex);
    if (!state.handle) return;
    std::thread thread = std::move(*state.handle);
    state.handle.reset();
    if (thread.joinable()) thread.join();
}

LinkStatusBoard& EventLink::status() noexcept { return state_->status; }

std::unique_lock<std::mutex> EventLink::lock_ws_restarts() { return std::unique_lock(state_->restart_mutex); }

void EventLink::set_text_handler(TextHandler handler) {
    auto& state = *state_;
    std::lock_guard lock(state.handler_mutex);
    state.text_handler = std::move(handler);  // null: the event-message handling
}
