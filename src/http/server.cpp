#include "http/server.hpp"

#include "common/byte_budget.hpp"
#include "common/deadlines.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "platform/network.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "http/handover.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// Bytes that request bodies may take, shared by every connection.
using BodyBudget = ByteBudget;

// A request body that takes its bytes from the shared budget as they arrive:
// a length announced in the head costs nothing until bytes come, so clients
// that only announce can't lock out the others. It grows with its bytes, too,
// instead of reserving the announced length.
struct BudgetedBody {
    struct value_type {
        std::string text;
        BodyBudget* budget = nullptr;  // null: nothing counted
        std::size_t* held = nullptr;   // the session's count of what it took
    };

    static std::uint64_t size(const value_type& body) noexcept { return body.text.size(); }

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
            constexpr std::uint64_t first_piece = 64 * 1024;
            if (length) body_.text.reserve(static_cast<std::size_t>(std::min(*length, first_piece)));
            ec = {};
        }

        template <class Buffers>
        std::size_t put(const Buffers& buffers, beast::error_code& ec) {
            const std::size_t extra = beast::buffer_bytes(buffers);
            if (body_.budget) {
                if (!body_.budget->take(extra)) {
                    ec = net::error::no_buffer_space;
                    return 0;
                }
                *body_.held += extra;
            }
            const std::size_t at = body_.text.size();
            body_.text.resize(at + extra);
            net::buffer_copy(net::buffer(body_.text.data() + at, extra), buffers);
            ec = {};
            return extra;
        }

        void finish(beast::error_code& ec) { ec = {}; }

    private:
        value_type& body_;
    };
};

// One runtime per worker thread, each run by exactly that thread: a connection
// and the machine calls it makes stay on one thread, with no locks or hand-offs
// between threads on the hot path. The listener lives on the first runtime.
struct HttpServer::Impl {
    Impl(unsigned threads, std::size_t bodies_total) : budget(bodies_total), contexts(make_contexts(threads)) {}
    BodyBudget budget;  // before the runtimes: sessions give back into it as they go
    static std::vector<std::unique_ptr<net::io_context>> make_contexts(unsigned threads) {
        std::vector<std::unique_ptr<net::io_context>> made;
        for (unsigned i = 0; i < threads; ++i) made.push_back(std::make_unique<net::io_context>(1));
        return made;
    }
    std::vector<std::unique_ptr<net::io_context>> contexts;  // declared first: the members below use it
    // The address listen() was given first; more may follow (add_listener).
    struct Listener {
        explicit Listener(net::io_context& io) : acceptor(io), pause(io) {}
        tcp::acceptor acceptor;
        net::steady_timer pause;
    };
    std::vector<std::unique_ptr<Listener>> listeners;
    ServerLimits limits;
    const Router* router = nullptr;
    std::uint16_t port = 0;
    std::size_t next = 0;

    void do_accept(Listener& listener);
    // `missing` (when given) says whether a failure came from the system not
    // having that kind of address at all (no IPv6, say).
    Result<void> bind(const std::string& address, std::uint16_t port, bool* missing = nullptr);
};

namespace {

// How long a call may wait on the machine before the server looks whether its
// browser is still there (the sweep of the limits adds up to 250 ms).
constexpr auto browser_check_after = std::chrono::milliseconds(200);

class Session : public std::enable_shared_from_this<Session>, private Expiring {
public:
    Session(tcp::socket&& socket, net::io_context& io, const Router& router, const ServerLimits& limits,
            BodyBudget& budget)
        : Expiring(io),
          socket_(std::move(socket)),
          io_(io),
          router_(router),
          limits_(limits),
          budget_(budget) {
        beast::error_code ec;
        socket_.non_blocking(true, ec);  // so that send() can try a write now without ever waiting in it
        auto remote = socket_.remote_endpoint(ec);
        if (!ec) {
            auto address = remote.address();
            if (address.is_v6() && address.to_v6().is_v4_mapped())
                address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
            peer_ip_ = address.to_string();
        }
    }

    ~Session() override { give_back_body(); }

    void start() {
        net::dispatch(socket_.get_executor(), beast::bind_front_handler(&Session::do_read, shared_from_this()));
    }

private:
    void do_read() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(limits_.header_bytes));
        parser_->body_limit(limits_.body_bytes);
        expire_after(limits_.keep_alive);
        http::async_read_header(socket_, buffer_, *parser_,
                                beast::bind_front_handler(&Session::on_header, shared_from_this()));
    }

    void on_header(beast::error_code ec, std::size_t) {
        if (ec) return on_error(ec);
        const auto& head = parser_->get();
        if (!plain_framing(head)) return send_and_close(400);
        if (parser_->is_done()) return on_read({}, 0);  // no body to wait for
        // A request the gate refuses is answered before its body costs anything.
        // What it passed is what the handler gets: fields that follow the body
        // (trailers) are never headers (RFC 9110 6.5.1), so they can neither
        // pass the gate nor reach the machine.
        head_ = request_of(head);
        if (const auto refusal = router_.screen(*head_); refusal.status != 0) return send_and_close(refusal.status);
        body_end_ = clock::now() + limits_.transfer;
        expire_at(body_end_);
        parser_->get().body().budget = &budget_;
        parser_->get().body().held = &held_;
        if (beast::iequals(head[http::field::expect], "100-continue")) {
            // A client that waits for the go-ahead sends its body only after it.
            // Nothing is reserved for it: a go-ahead it never uses must not lock
            // out the others, so its bytes count as they arrive, as anyone's.
            // A length that would not fit now is refused before it is sent.
            const std::size_t need = parser_->content_length() ? static_cast<std::size_t>(*parser_->content_length()) : 0;
            if (!budget_.has_room(need)) return refuse_body(need);
            // Like every write, the go-ahead must not hold the thread if the client never reads.
            auto go = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
            http::async_write(socket_, *go, [self = shared_from_this(), go](beast::error_code e, std::size_t) {
                if (e) return self->close();
                self->read_body();
            });
            return;
        }
        read_body();
    }

    void refuse_body(std::size_t bytes) {
        log_line("server: request bodies at their limit; refused a body of " + std::to_string(bytes) + " bytes from " +
                     peer_ip_,
                 LogFlood::request);
        send_and_close(503);
    }

    // The request as the router sees it, without its body.
    template <class Head>
    Request request_of(const Head& head) const {
        Request request;
        request.method = std::string(head.method_string());
        request.target = std::string(head.target());
        request.version = head.version();
        request.headers.reserve(16);
        for (const auto& field : head)
            request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        request.peer_ip = peer_ip_;
        request.io = &io_;
        return request;
    }

    void read_body() {
        // A body that came with its head is in the buffer already: parsed now,
        // it skips a round through the event loop. The socket is not touched.
        if (const auto length = parser_->content_length(); length && buffer_.size() >= *length) {
            beast::error_code ec;
            http::read(socket_, buffer_, *parser_, ec);
            return on_read(ec, 0);
        }
        read_more_body();
    }

    // Piece by piece, so that a body that stops coming is noticed: each piece
    // gives it body_idle more, within the transfer limit.
    void read_more_body() {
        expire_at(std::min(body_end_, clock::now() + limits_.body_idle));
        http::async_read_some(socket_, buffer_, *parser_,
                              beast::bind_front_handler(&Session::on_body_piece, shared_from_this()));
    }

    void on_body_piece(beast::error_code ec, std::size_t) {
        if (ec) return on_error(ec);
        if (parser_->is_done()) return on_read({}, 0);
        read_more_body();
    }

    // RFC 9112: a request's length is told once, one way. Anything else is
    // read differently by different parsers and can smuggle a second request.
    static bool plain_framing(const http::request_parser<BudgetedBody>::value_type& head) {
        int encodings = 0, lengths = 0;
        for (const auto& field : head) {
            if (field.name() == http::field::transfer_encoding) {
                ++encodings;
                if (!beast::iequals(trim_blanks(field.value()), "chunked")) return false;
            } else if (field.name() == http::field::content_length) {
                ++lengths;
                const auto value = trim_blanks(field.value());
                if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) return false;
            }
        }
        return encodings + lengths <= 1;
    }

    void give_back_body() noexcept {
        if (held_ == 0) return;
        budget_.give(held_);
        held_ = 0;
    }

    void on_read(beast::error_code ec, std::size_t) {
        if (ec) return on_error(ec);
        expire_never();  // the handler may wait on the machine; it has its own deadline
        auto message = parser_->release();
        keep_alive_ = message.keep_alive();
        Request request = head_ ? std::move(*head_) : request_of(message);
        head_.reset();
        if (message.method() == http::verb::get && beast::websocket::is_upgrade(message))
            if (const UpgradeRoute* route = router_.upgrade_for(target_path(request.target)))
                return hand_over(std::move(message), std::move(request), *route);
        request.body = std::move(message.body().text);
        request.on_abandon = &abandon_;
        head_only_ = request.method == "HEAD";

        auto self = shared_from_this();
        auto answered = std::make_shared<std::atomic<bool>>(false);
        Reply reply = [self, answered](Response response) mutable {
            if (answered->exchange(true)) return;  // a handler answers once
            // The reply may be called, and later destroyed, on another thread; the
            // session must only ever be released on its own, so it leaves the reply here.
            auto session = std::move(self);
            auto executor = session->socket_.get_executor();
            net::dispatch(executor, [session = std::move(session), r = std::move(response)]() mutable {
                session->send(std::move(r));
            });
        };
        abandon_ = nullptr;
        awaiting_ = true;
        router_.dispatch(request, std::move(reply));
        if (awaiting_ && abandon_) expire_after(browser_check_after);  // see check_browser
    }

    // The connection goes to the route that speaks the protocol it asked for,
    // once the gate let it through; this session ends here.
    template <class Message>
    void hand_over(Message&& message, Request request, const UpgradeRoute& route) {
        if (const auto refusal = router_.screen(request); refusal.status != 0) return send_and_close(refusal.status);
        expire_never();
        auto handover = std::make_unique<Handover>(
            Handover{std::move(socket_), http::request<http::empty_body>(std::move(message.base())), std::move(buffer_),
                     std::move(request)});
        route(std::move(handover));
    }

    // A call that waits on the machine is stopped when its browser leaves, so
    // that it holds no descriptors and no memory for nobody. Whether the
    // browser is still there is first asked once the call has taken a while
    // (a quick call costs no system call for it), then the socket is watched.
    void check_browser() {
        if (!awaiting_ || !abandon_) return;
        if (buffer_.size() > 0) return;  // the next request is here already: the browser is too
        char next = 0;
        beast::error_code ec;
        socket_.receive(net::buffer(&next, 1), tcp::socket::message_peek, ec);
        if (ec == net::error::would_block || ec == net::error::try_again) {
            socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code e) {
                if (!e) self->check_browser();
            });
            return;
        }
        if (!ec) return;  // a request sent ahead of the answer: the browser is still there
        // Closed or reset: nobody waits for the answer. The call is stopped from
        // a handler of its own: this may run within the sweep of the limits,
        // which only closes sockets.
        keep_alive_ = false;
        close();
        net::post(io_, [stop = std::move(abandon_)] { stop(); });
        abandon_ = nullptr;
    }

    void on_error(beast::error_code ec) {
        if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return send_and_close(431);
        if (ec == http::error::body_limit) return send_and_close(413);
        if (ec == net::error::no_buffer_space) return refuse_body(parser_->get().body().text.size());
        if (ec == http::error::end_of_stream || ec == http::error::partial_message) return close();
        if (ec.category() == beast::error_code(http::error::bad_target).category()) return send_and_close(400);
        close();  // time-outs, resets, aborts
    }

    void send_and_close(int status) {
        keep_alive_ = false;
        head_only_ = false;
        send(error_page(status));
    }

    // The response and its head, written out as one block: two buffers per
    // write instead of four or more per header field. Kept for what it measured
    // against Beast's serializer (bench/RESULTS.md, third round): CPU time per
    // 1 KB shell request 20 / 19 µs -> 18 / 15.5 µs at 16 / 64 connections
    // (10 % and 18 % less).
    struct Outgoing {
        Response response;
        std::string head;
        std::size_t sent = 0;

        std::array<net::const_buffer, 2> rest() const {
            const std::string_view body = response.body_bytes();
            const std::size_t in_head = std::min(sent, head.size());
            return {net::buffer(head.data() + in_head, head.size() - in_head),
                    net::buffer(body.data() + (sent - in_head), body.size() - (sent - in_head))};
        }
        bool done() const { return sent == head.size() + response.body_bytes().size(); }
    };

    void send(Response response) {
        give_back_body();  // the handler is done with the request
        awaiting_ = false;
        abandon_ = nullptr;
        Dummy(response);
        forbid_framing(response);
        auto out = std::make_shared<Outgoing>();
        out->response = std::move(response);
        std::string& head = out->head;
        const int status = out->response.status;
        head.reserve(256);
        head += "HTTP/1.1 ";
        head += std::to_string(status);
        head += ' ';
        head += reason_phrase(status);
        head += "\r\n";
        for (const auto& [name, value] : out->response.headers) {
            head += name;
            head += ": ";
            head += value;
            head += "\r\n";
        }
        if (!keep_alive_) head += "Connection: close\r\n";
        head += "Content-Length: ";
        head += std::to_string(out->response.body_bytes().size());
        head += "\r\n\r\n";
        if (head_only_) out->response.static_body = std::string_view();  // the length told, no body sent

        expire_after(limits_.transfer);
        // Most answers fit in the socket's buffer at once: written now, they
        // skip a round through the event loop (a system call per request).
        // What the socket can't take yet is written when it can.
        while (!out->done()) {
            beast::error_code ec;
            const std::size_t n = socket_.write_some(out->rest(), ec);
            if (ec == net::error::would_block || ec == net::error::try_again) {
                net::async_write(socket_, out->rest(), [self = shared_from_this(), out](beast::error_code e, std::size_t) {
                    self->on_write(e);
                });
                return;
            }
            if (ec) return on_write(ec);
            out->sent += n;
        }
        on_write({});
    }

    void on_write(beast::error_code ec) {
        if (ec || !keep_alive_) return close();
        do_read();
    }

    void on_expired() override {
        if (awaiting_) return check_browser();  // the only limit set while a handler runs
        close();  // a pending read or write then ends as aborted
    }

    void close() {
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        socket_.close(ignored);
    }

    tcp::socket socket_;
    net::io_context& io_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<BudgetedBody>> parser_;
    const Router& router_;
    const ServerLimits& limits_;
    BodyBudget& budget_;
    std::size_t held_ = 0;  // of the budget, for the body being read or handled
    clock::time_point body_end_;  // the transfer limit of the body being read
    std::optional<Request> head_;  // of a request with a body, as the gate saw it
    std::string peer_ip_;
    bool keep_alive_ = true;
    bool head_only_ = false;
    bool awaiting_ = false;              // a handler has the request and has not answered yet
    std::function<void()> abandon_;      // what stops that handler's wait, when it left one
};

}  // namespace

void HttpServer::Impl::do_accept(Listener& listener) {
    net::io_context& io = *contexts[next++ % contexts.size()];
    listener.acceptor.async_accept(io, [this, &io, &listener](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors or similar: pause instead of spinning, then go on.
            listener.pause.expires_after(std::chrono::milliseconds(50));
            listener.pause.async_wait([this, &listener](beast::error_code e) {
                if (!e) do_accept(listener);
            });
            return;
        }
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        // A session belongs to its runtime's thread from its first moment on.
        net::post(io, [this, &io, socket = std::move(socket)]() mutable {
            std::make_shared<Session>(std::move(socket), io, *router, limits, budget)->start();
        });
        do_accept(listener);
    });
}

Result<void> HttpServer::Impl::bind(const std::string& address, std::uint16_t at, bool* missing) {
    beast::error_code ec;
    auto ip = net::ip::make_address(address, ec);
    if (ec) return fail("bad listening address " + address + ": " + ec.message());
    tcp::endpoint endpoint(ip, at);
    auto listener = std::make_unique<Listener>(*contexts.front());
    auto& acc = listener->acceptor;
    auto not_here = [&] {
        if (missing)
            *missing = ec == boost::system::errc::address_family_not_supported ||
                       ec == boost::system::errc::address_not_available;
    };
    if (acc.open(endpoint.protocol(), ec); ec) {
        not_here();
        return fail("open: " + ec.message());
    }
    // An IPv6 listener holds its own address only, never IPv4's as well.
    if (ip.is_v6()) acc.set_option(net::ip::v6_only(true), ec);
    if (platform::reuse_listen_address()) acc.set_option(net::socket_base::reuse_address(true), ec);
    if (acc.bind(endpoint, ec); ec) {
        not_here();
        const std::string shown = ip.is_v6() ? "[" + ip.to_string() + "]" : ip.to_string();
        return fail("bind " + shown + ":" + std::to_string(at) + ": " + ec.message());
    }
    if (acc.listen(net::socket_base::max_listen_connections, ec); ec) return fail("listen: " + ec.message());
    if (listeners.empty()) port = acc.local_endpoint(ec).port();
    listeners.push_back(std::move(listener));
    return {};
}

namespace {
// A handler that throws ends only its own request: the runtime goes on, since
// an exception that left the thread would end the whole program.
void run_guarded(net::io_context& io) {
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception& e) {
            log_line(std::string("server: a handler failed: ") + e.what());
        } catch (...) {
            log_line("server: a handler failed");
        }
    }
}
}  // namespace

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpServer::~HttpServer() = default;

Result<std::unique_ptr<HttpServer>> HttpServer::listen(const std::string& address, std::uint16_t port,
                                                       unsigned threads, ServerLimits limits) {
    auto impl = std::make_unique<Impl>(std::max(1u, threads), limits.bodies_total);
    impl->limits = limits;
    if (auto bound = impl->bind(address, port); !bound) return fail(bound.error());
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

Result<bool> HttpServer::add_listener(const std::string& address) {
    bool missing = false;
    if (auto bound = impl_->bind(address, impl_->port, &missing); !bound) {
        if (missing) return false;
        return fail(bound.error());
    }
    return true;
}

std::uint16_t HttpServer::port() const noexcept { return impl_->port; }

void HttpServer::serve(const Router& router) {
    impl_->router = &router;
    for (auto& listener : impl_->listeners) impl_->do_accept(*listener);
    // Keep the other runtimes alive while they have no connection yet.
    std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
    std::vector<std::thread> pool;
    for (std::size_t i = 1; i < impl_->contexts.size(); ++i) {
        guards.push_back(net::make_work_guard(*impl_->contexts[i]));
        pool.emplace_back([io = impl_->contexts[i].get()] { run_guarded(*io); });
    }
    run_guarded(*impl_->contexts.front());
    for (auto& t : pool) t.join();
}

void HttpServer::stop() noexcept {
    for (auto& io : impl_->contexts) io->stop();
}


