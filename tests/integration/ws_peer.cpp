#include "ws_peer.hpp"

#include "machine/link/ws_link.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <thread>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// Checks about every 10 ms and once more after the deadline, so a condition that turned true
// during the last sleep still counts. With `ms` 0 the loop is skipped and `check` runs exactly
// once. A slow `check` can make the call last longer than `ms`.
bool wait_until(const std::function<bool()>& check, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return check();
}

// Kept alive by its pending operations, whose handlers capture a shared_ptr to it. When nothing
// holds it any more it is destroyed, and its weak entry in `live` expires.
struct PeerConnection : std::enable_shared_from_this<PeerConnection> {
    PeerConnection(tcp::socket s, WsPeer::Impl& owner) : ws(std::move(s)), owner(owner) {}
    websocket::stream<tcp::socket> ws;
    WsPeer::Impl& owner;
    beast::flat_buffer buffer;
    std::atomic<bool> open{false};
    // Flooding: since when the ping being written has waited (steady-clock
    // ticks; 0: none waiting).
    std::atomic<std::int64_t> ping_waiting_since{0};
    // Serialised writes. They are handed their connection rather than holding it:
    // the connection owns the queue, and writes still queued when the peer goes
    // away would otherwise keep it alive for ever.
    using Write = std::function<void(PeerConnection&, std::function<void()>)>;
    std::list<Write> writes;
    // True while a queued write is in progress, because a stream must not have two overlapping
    // writes. The flag and the queue are used on the peer's thread alone and so have no lock.
    bool writing = false;
    void start();
    void read();
    void flood();
    void end_after(int ms, bool cleanly);
    void queue_write(Write w);
};

struct WsPeer::Impl {
    Options options;
    // Declared before the acceptor and the connection lists, so it is destroyed after them: a
    // socket must not outlive its io_context.
    net::io_context io{1};
    tcp::acceptor acceptor{io};
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<std::weak_ptr<PeerConnection>> live;
    // Unlike `live`, this list and `held` are not under the mutex: handlers on the peer's thread
    // are what touches them.
    std::vector<std::shared_ptr<tcp::socket>> silent;  // connections we never answer, or answer raw
    // With no read pending, no handler would keep such a connection alive; the strong reference
    // here does.
    std::vector<std::shared_ptr<PeerConnection>> held;  // connections that never read
    int handshakes = 0;
    int accepted = 0;
    std::atomic<int> end_after_ms{0};
    std::atomic<bool> end_cleanly{false};
    std::vector<std::string> pongs;
    std::vector<int> close_codes;

    // Takes one connection and then calls itself for the next. An error, such as the acceptor
    // being closed, ends the chain.
    void accept() {
        acceptor.async_accept([this](beast::error_code ec, tcp::socket s) {
            if (ec) return;
            {
                std::lock_guard lock(mutex);
                ++accepted;
            }
            if (!options.accept_handshake) {
                silent.push_back(std::make_shared<tcp::socket>(std::move(s)));
            } else if (!options.raw_answer.empty()) {
                answer_raw(std::make_shared<tcp::socket>(std::move(s)));
            } else {
                auto c = std::make_shared<PeerConnection>(std::move(s), *this);
                {
                    std::lock_guard lock(mutex);
                    live.push_back(c);
                }
                c->start();
            }
            accept();
        });
    }

    // Reads the request's head, then writes the scripted answer.
    void answer_raw(std::shared_ptr<tcp::socket> socket) {
        // Keeps the socket open after the answer is written, when the handlers that hold it are
        // gone.
        silent.push_back(socket);
        auto head = std::make_shared<std::string>();
        net::async_read_until(*socket, net::dynamic_buffer(*head), "\r\n\r\n",
                              [this, socket, head](beast::error_code ec, std::size_t) {
                                  if (ec) return;
                                  // The buffer refers to the option's own bytes without copying
                                  // them, which works because the options are not changed once the
                                  // thread runs.
                                  net::async_write(*socket, net::buffer(options.raw_answer),
                                                   [socket](beast::error_code, std::size_t) {});
                              });
    }

    template <class F>
    void each(F f) {
        // Returns before `f` has run. The connections are collected as strong references under the
        // mutex, which is released again before `f` is called on them.
        net::post(io, [this, f] {
            std::vector<std::shared_ptr<PeerConnection>> open;
            {
                std::lock_guard lock(mutex);
                for (auto& w : live)
                    if (auto c = w.lock(); c && c->open) open.push_back(c);
            }
            for (auto& c : open) f(c);
        });
    }
};

void PeerConnection::start() {
    auto self = shared_from_this();
    ws.set_option(websocket::stream_base::decorator([this](websocket::response_type& res) {
        if (!owner.options.other_subprotocol.empty())
            res.set(beast::http::field::sec_websocket_protocol, owner.options.other_subprotocol);
        else if (owner.options.echo_subprotocol)
            res.set(beast::http::field::sec_websocket_protocol, machine_event_subprotocol);
    }));
    // Beast calls this from within a read, so connections that never read record neither pongs nor
    // close codes. It captures plain `this`, since a shared_ptr stored in the connection's own
    // stream would be a cycle that keeps it alive for ever.
    ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
        std::lock_guard lock(owner.mutex);
        if (kind == websocket::frame_type::pong) owner.pongs.emplace_back(payload);
        if (kind == websocket::frame_type::close) owner.close_codes.push_back(ws.reason().code);
    });
    ws.async_accept([self](beast::error_code ec) {
        if (ec) return;
        {
            std::lock_guard lock(self->owner.mutex);
            // Set under the same lock as the count, so a test that sees the new handshake count
            // also finds the connection marked open.
            self->open = true;
            ++self->owner.handshakes;
        }
        // A machine that never reads never answers a close frame either.
        if (self->owner.options.answer_close && !self->owner.options.flood_pings)
            self->read();
        else
            self->owner.held.push_back(self);  // kept open with no read pending
        if (self->owner.options.flood_pings) self->flood();
        if (const int ms = self->owner.end_after_ms.load(); ms > 0) self->end_after(ms, self->owner.end_cleanly.load());
    });
}

void PeerConnection::end_after(int ms, bool cleanly) {
    // The handler captures the timer as well, because destroying a timer cancels its wait.
    auto timer = std::make_shared<net::steady_timer>(ws.get_executor(), std::chrono::milliseconds(ms));
    timer->async_wait([self = shared_from_this(), timer, cleanly](beast::error_code ec) {
        if (ec || !self->open) return;
        if (cleanly) {
            self->queue_write([](PeerConnection& conn, std::function<void()> done) {
                conn.ws.async_close(websocket::close_code::normal, [done](beast::error_code) { done(); });
            });
            return;
        }
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws).close(ignored);
        self->open = false;
    });
}

void PeerConnection::flood() {
    static const std::string payload(125, 'p');  // the largest a control frame carries
    // Stored before the write starts and reset to 0 when it completes, so a value that stays put
    // means that one ping is stuck.
    ping_waiting_since = std::chrono::steady_clock::now().time_since_epoch().count();
    ws.async_ping(websocket::ping_data(payload.c_str()), [self = shared_from_this()](beast::error_code ec) {
        self->ping_waiting_since = 0;
        if (ec) {
            self->open = false;
            return;
        }
        self->flood();
    });
}

// What arrives is thrown away. Reading matters because it processes control frames and notices the
// end of the connection, which clears `open`.
void PeerConnection::read() {
    auto self = shared_from_this();
    ws.async_read(buffer, [self](beast::error_code ec, std::size_t) {
        if (ec) {
            self->open = false;
            return;
        }
        self->buffer.consume(self->buffer.size());
        self->read();
    });
}

// Must run on the peer's thread. If a write is in progress the new one is only queued, and the
// completion of the current one starts it.
void PeerConnection::queue_write(Write w) {
    writes.push_back(std::move(w));
    if (writing) return;
    // Each pending write's completion holds the pump; the pump itself holds only a weak reference.
    auto pump = std::make_shared<std::function<void()>>();
    // A strong pointer here would make the function own itself and never be freed.
    std::weak_ptr<std::function<void()>> weak = pump;
    *pump = [self = shared_from_this(), weak]() {
        if (self->writes.empty()) {
            self->writing = false;
            return;
        }
        self->writing = true;
        auto w = std::move(self->writes.front());
        self->writes.pop_front();
        // The write must call its callback on failure too, or the queue stops for good.
        w(*self, [p = weak.lock()] {
            if (p) (*p)();
        });
    };
    (*pump)();
}

// The thread starts last, so the setup needs no locking. The first accept is pending by then,
// which gives run() work; without any it would return at once.
WsPeer::WsPeer(Options options) : impl_(std::make_unique<Impl>()) {
    impl_->options = options;
    tcp::endpoint ep(net::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(net::socket_base::reuse_address(true));
    // Flooding: small buffers, which accepted sockets inherit. The receive
    // buffer, set before listening, keeps the window the other side may fill
    // small; with a small send buffer a ping waits to be written only while
    // the other side reads nothing (the system wakes a writer once half the
    // buffer is free).
    if (options.flood_pings) {
        impl_->acceptor.set_option(net::socket_base::receive_buffer_size(4096));
        impl_->acceptor.set_option(net::socket_base::send_buffer_size(4096));
    }
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    impl_->accept();
    impl_->thread = std::thread([this] { impl_->io.run(); });
}

WsPeer::~WsPeer() {
    net::post(impl_->io, [this] {
        beast::error_code ignored;
        impl_->acceptor.close(ignored);
        std::lock_guard lock(impl_->mutex);
        for (auto& w : impl_->live)
            if (auto c = w.lock()) beast::get_lowest_layer(c->ws).close(ignored);
        for (auto& s : impl_->silent) s->close(ignored);
        impl_->held.clear();
    });
    impl_->io.stop();
    // The thread must have ended before `impl_` goes, as its handlers use it.
    impl_->thread.join();
}

// The constructor binds port 0, so the system picks a free port, and this reads back which.
std::uint16_t WsPeer::port() const { return impl_->acceptor.local_endpoint().port(); }

// The payload may have at most 125 bytes, the limit of a control frame, and ends at its first zero
// byte.
void WsPeer::ping(const std::string& payload) {
    impl_->each([payload](std::shared_ptr<PeerConnection> c) {
        c->queue_write([payload](PeerConnection& conn, std::function<void()> done) {
            conn.ws.async_ping(websocket::ping_data(payload.c_str()), [done](beast::error_code) { done(); });
        });
    });
}

void WsPeer::send_text(const std::string& text) {
    impl_->each([text](std::shared_ptr<PeerConnection> c) {
        // The write refers to this string without copying it, so the completion handler holds it
        // until the write is over.
        auto owned = std::make_shared<std::string>(text);
        c->queue_write([owned](PeerConnection& conn, std::function<void()> done) {
            conn.ws.text(true);
            conn.ws.async_write(net::buffer(*owned), [done, owned](beast::error_code, std::size_t) { done(); });
        });
    });
}

namespace {

// Sends one message as a chain of frames. 150000 bytes go out as 65536, 65536 and 18928, with
// `left` falling to 84464, 18928 and 0; the frame sent at 0 is marked final. For 0 bytes a single
// empty final frame is sent.
struct LargeText : std::enable_shared_from_this<LargeText> {
    LargeText(std::shared_ptr<PeerConnection> c, std::uint64_t left, std::function<void()> done)
        : c(std::move(c)), left(left), done(std::move(done)) {}
    std::shared_ptr<PeerConnection> c;
    std::uint64_t left;
    std::function<void()> done;

    void next() {
        static const std::string piece(65536, 'x');
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
        left -= n;
        c->ws.async_write_some(left == 0, net::buffer(piece.data(), n),
                               [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                   // An error ends the chain through `done` as well, so that the
                                   // connection's queue moves on.
                                   if (ec || self->left == 0) return self->done();
                                   self->next();
                               });
    }
};

}  // namespace

void WsPeer::send_large_text(std::uint64_t bytes) {
    impl_->each([bytes](std::shared_ptr<PeerConnection> c) {
        c->queue_write([bytes](PeerConnection& conn, std::function<void()> done) {
            conn.ws.text(true);
            std::make_shared<LargeText>(conn.shared_from_this(), bytes, std::move(done))->next();
        });
    });
}

void WsPeer::close() {
    impl_->each([](std::shared_ptr<PeerConnection> c) {
        c->queue_write([](PeerConnection& conn, std::function<void()> done) {
            conn.ws.async_close(websocket::close_code::normal, [done](beast::error_code) { done(); });
        });
    });
}

void WsPeer::end_each_after(int ms, bool cleanly) {
    // Stored before the time, and read after it once a handshake completes, so a connection that
    // sees the new time also sees this choice.
    impl_->end_cleanly = cleanly;
    impl_->end_after_ms = ms;
}

void WsPeer::drop() {
    impl_->each([](std::shared_ptr<PeerConnection> c) {
        beast::error_code ignored;
        beast::get_lowest_layer(c->ws).close(ignored);
        // Cleared here at once: a held connection has no read that would fail and clear it.
        c->open = false;
    });
}

int WsPeer::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->handshakes;
}

int WsPeer::tcp_connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accepted;
}

int WsPeer::open_connections() const {
    std::lock_guard lock(impl_->mutex);
    int n = 0;
    for (auto& w : impl_->live)
        if (auto c = w.lock(); c && c->open) ++n;
    return n;
}

std::vector<std::string> WsPeer::pongs() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->pongs;
}

std::vector<int> WsPeer::close_codes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->close_codes;
}

std::size_t WsPeer::unread_bytes() const {
    // The held connections belong to the peer's thread: asked there.
    std::promise<std::size_t> counted;
    auto count = counted.get_future();
    // Capturing the promise by reference works because the caller blocks until the value is set.
    // Called on the peer's own thread, this would wait for ever.
    net::post(impl_->io, [this, &counted] {
        std::size_t n = 0;
        for (const auto& c : impl_->held) {
            beast::error_code ec;
            n += beast::get_lowest_layer(c->ws).available(ec);
        }
        counted.set_value(n);
    });
    return count.get();
}

bool WsPeer::flood_stalled(int ms) const {
    // Taken before the start times are read. A ping that starts later gives a negative wait, which
    // is below any positive limit and so not a stall.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Converted to the clock's own ticks to match the stored times: with nanosecond ticks, 200 ms
    // becomes 200000000.
    const auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::milliseconds(ms));
    std::lock_guard lock(impl_->mutex);
    for (auto& w : impl_->live)
        if (auto c = w.lock(); c && c->open) {
            const auto since = c->ping_waiting_since.load();
            if (since != 0 && now.count() - since >= wait.count()) return true;
        }
    return false;
}
