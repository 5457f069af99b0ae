#include "machine/http/client.hpp"

#include "machine/http/failure_kind.hpp"

#include "common/deadlines.hpp"
#include "common/text.hpp"
#include "machine/http/piece_body.hpp"
#include "platform/network.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <memory>
#include <optional>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// Whether a connection from `local` to `remote` reaches this program's own
// listener on `port`: at a loopback or unspecified address, or at the address
// the connection leaves from (only a local address is left from).
bool leads_back(const tcp::endpoint& local, const tcp::endpoint& remote, std::uint16_t port) {
    if (port == 0 || remote.port() != port) return false;
    const platform::Address own[] = {local.address()};
    return platform::is_this_pc(remote.address(), own);
}

constexpr std::uint32_t response_head_bytes = 64 * 1024;
constexpr std::size_t first_read_bytes = 16 * 1024;  // a typical answer in one read
constexpr std::size_t later_read_bytes = 64 * 1024;
// Reads in a row before the rest of the runtime's work has its turn: a typical
// answer needs one, and 1 MiB at most is read while others wait.
constexpr std::size_t reads_per_turn = 16;

// Owns itself while the exchange runs; its limit is first the connect limit,
// then, once the request went out, the limit of the whole exchange.
//
// Every call opens a new connection, so the system calls around it are most of
// its cost. Where the system allows it (platform::io_by_readiness), the connect
// is issued directly and the request is sent at once (a loopback or LAN connect
// is usually complete by then); only when the kernel says "not yet" does the
// exchange wait for the socket, and the answer is read after a readiness wait
// rather than by a speculative read that would find nothing. That took a call
// from 19 system calls to 14 and gave about 1.7 times the pass-through's
// requests/s (bench/RESULTS.md, first round). Elsewhere, or when the limits ask
// for it (ClientIo::completion), the completion-based calls run.
class Exchange : public std::enable_shared_from_this<Exchange>, private Expiring {
public:
    Exchange(net::io_context& ioc, MachineRequest request, ExchangeLimits limits, ExchangeDone done)
        : Expiring(ioc),
          io_(ioc),
          resolver_(ioc),
          socket_(ioc),
          request_(std::move(request)),
          limits_(limits),
          by_readiness_(platform::io_by_readiness && limits.io == ClientIo::best),
          done_(std::move(done)) {}

    void start() { net::dispatch(io_, beast::bind_front_handler(&Exchange::begin, shared_from_this())); }

    // Its caller no longer waits for it.
    void abandon() {
        if (finished_) return;
        resolver_.cancel();
        finish(fail("abandoned before the machine answered", FailureKind::abandoned));
    }

private:
    void begin() {
        if (auto built = serialize(); !built) return finish(fail(built.error()));
        started_ = clock::now();
        expire_at(started_ + std::min(limits_.connect, limits_.whole));

        std::string host = request_.to.host;
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        beast::error_code ec;
        auto literal = net::ip::make_address(host, ec);
        if (!ec) {
            // An address needs no resolver, which runs on a single background thread.
            tcp::endpoint endpoint(literal, request_.to.port);
            if (by_readiness_) return connect_now(endpoint);
            // Refused as the readiness path refuses it, before its connect is done:
            // whether or not something listens there, it would be us.
            if (!not_to_ourselves(endpoint)) return;
            std::array<tcp::endpoint, 1> one{endpoint};
            return connect(one);
        }
        resolver_.async_resolve(host, std::to_string(request_.to.port),
                                [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type found) {
                                    if (ec) return self->finish_error("resolve", ec);
                                    self->connect(found);
                                });
    }

    // The request's bytes, framed by Beast (a chunked body stays chunked).
    Result<void> serialize() {
        http::request<http::string_body> message;
        message.version(11);
        message.method_string(request_.method);
        message.target(request_.to.target);
        for (auto& [name, value] : request_.headers) message.set(name, value);
        message.body() = std::move(request_.body);
        // Framing comes from the copied headers when there are any; otherwise
        // a body, and any POST, needs a length of its own.
        if (!message.has_content_length() && !message.chunked() &&
            (!message.body().empty() || message.method() == http::verb::post))
            message.content_length(message.body().size());
        http::request_serializer<http::string_body> writer{message};
        beast::error_code ec;
        do {
            writer.next(ec, [&](beast::error_code&, const auto& buffers) {
                for (auto b : beast::buffers_range_ref(buffers)) wire_.append(static_cast<const char*>(b.data()), b.size());
                writer.consume(beast::buffer_bytes(buffers));
            });
        } while (!ec && !writer.is_done());
        if (ec) return fail("request: " + ec.message());
        return {};
    }

    // False, and the exchange ended, when the connection leads back to us.
    bool not_to_ourselves(const tcp::endpoint& remote) {
        // Only our own port can lead back: elsewhere the local address (a system
        // call per forwarded call) is not needed.
        const std::uint16_t port = request_.own_server_port;
        if (port == 0 || remote.port() != port) return true;
        // Before a connect (the completion-based path) there is no local
        // address yet: then only a loopback or unspecified one is known to lead back.
        beast::error_code ec;
        const auto local = socket_.is_open() ? socket_.local_endpoint(ec) : tcp::endpoint();
        if (ec || !leads_back(local, remote, port)) return true;
        finish(fail("connect: the machine's address " + request_.to.host_header() +
                        " is this add-on's own server; nothing was sent",
                    FailureKind::own_address));
        return false;
    }

    void on_expired() override {
        timed_out_ = true;
        resolver_.cancel();
        beast::error_code ignored;
        socket_.close(ignored);
    }

    void connect_now(const tcp::endpoint& endpoint) {
        beast::error_code ec;
        socket_.open(endpoint.protocol(), ec);
        if (!ec) socket_.non_blocking(true, ec);
        if (ec) return finish_error("connect", ec);
        const auto started = platform::start_connect(static_cast<platform::NativeSocket>(socket_.native_handle()),
                                                     endpoint.data(), endpoint.size());
        if (started) return finish_error("connect", beast::error_code(started.value(), net::error::get_system_category()));
        if (!not_to_ourselves(endpoint)) return;
        send_rest();
    }

    template <class Endpoints>
    void connect(const Endpoints& endpoints) {
        net::async_connect(
            socket_, endpoints, [self = shared_from_this()](const beast::error_code&, const tcp::endpoint&) {
                return !self->timed_out_;  // no further address once the time is up
            },
            [self = shared_from_this()](beast::error_code ec, const tcp::endpoint& reached) {
                if (ec || self->timed_out_) return self->finish_error("connect", ec);
                if (!self->not_to_ourselves(reached)) return;
                if (!self->by_readiness_) return self->send_all();
                self->socket_.non_blocking(true, ec);
                if (ec) return self->finish_error("connect", ec);
                self->send_rest();
            });
    }

    // Completion-based: the system reports when the whole request went out and
    // when bytes of the answer arrived.
    void send_all() {
        net::async_write(socket_, net::buffer(wire_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->finish_error("send", ec);
            self->request_sent();
        });
    }

    void read_answer() {
        socket_.async_read_some(buffer_.prepare(read_bytes()),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    if (ec == net::error::eof) return self->on_eof();
                                    if (ec) return self->finish_error("receive", ec);
                                    self->buffer_.commit(n);
                                    if (self->parse()) self->read_answer();
                                });
    }
    // Readiness-based: sends what is left of the request without blocking; while the connect is
    // still under way, or the socket's buffer is full, it waits to be writable.
    void send_rest() {
        while (sent_ < wire_.size()) {
            beast::error_code ec;
            const std::size_t n = socket_.send(net::buffer(wire_.data() + sent_, wire_.size() - sent_), 0, ec);
            if (ec == net::error::would_block || ec == net::error::try_again) {
                socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
                    if (ec || self->timed_out_) return self->finish_error(self->sent_ ? "send" : "connect", ec);
                    self->send_rest();
                });
                return;
            }
            // A failed connect shows itself on the first send.
            if (ec) return finish_error(sent_ ? "send" : "connect", ec);
            sent_ += n;
        }
        request_sent();
    }

    void wait_answer() {
        socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
            if (ec || self->timed_out_) return self->finish_error("receive", ec);
            self->read_available();
        });
    }

    // Reads until the answer is complete or the socket has nothing more for now;
    // the readiness notice is edge-triggered, so stopping early would lose it.
    // A machine that sends faster than its answer is read would hold the thread
    // (and with it the other connections of this runtime, and the sweep that
    // ends late exchanges): after a few reads, the rest waits its turn.
    void read_available() {
        for (std::size_t turn = 0; turn < reads_per_turn; ++turn) {
            beast::error_code ec;
            const std::size_t n = socket_.read_some(buffer_.prepare(read_bytes()), ec);
            if (ec == net::error::would_block || ec == net::error::try_again) return wait_answer();
            if (ec == net::error::eof) return on_eof();
            if (ec) return finish_error("receive", ec);
            buffer_.commit(n);
            if (!parse()) return;
        }
        net::post(io_, [self = shared_from_this()] {
            if (self->finished_) return;
            if (self->timed_out_) return self->finish_error("receive", net::error::timed_out);
            self->read_available();
        });
    }

    void request_sent() {
        expire_at(started_ + limits_.whole);
        new_parser();
        if (by_readiness_) return wait_answer();
        read_answer();
    }

    void new_parser() {
        parser_.emplace();
        parser_->eager(true);
        parser_->header_limit(response_head_bytes);
        parser_->body_limit(limits_.body_bytes);
        if (limits_.answers) parser_->get().body().share = std::make_shared<AnswerShare>(limits_.answers);
    }

    std::size_t read_bytes() {
        return reads_++ == 0 ? first_read_bytes : later_read_bytes;
    }

    // Feeds the received bytes to the parser; false once the exchange ended.
    bool parse() {
        while (buffer_.size() > 0) {
            beast::error_code ec;
            const std::size_t used = parser_->put(buffer_.data(), ec);
            buffer_.consume(used);
            if (ec == http::error::need_more) return true;
            if (ec) {
                if (parser_->get().body().refused)
                    finish(fail("receive: the answers held at once are at their limit", FailureKind::too_many_answers));
                else finish_error("receive", ec);
                return false;
            }
            if (parser_->is_done()) {
                if (!interim()) return false;
            } else if (used == 0) {
                return true;
            }
        }
        return true;
    }

    // A complete answer: 1xx ones are skipped, a few of them, and the final one
    // ends the exchange. False once it ended.
    bool interim() {
        auto& res = parser_->get();
        if (res.result_int() >= 100 && res.result_int() < 200) {
            if (++interims_ > limits_.interim_answers) {
                finish(fail("receive: the machine sent more than " + std::to_string(limits_.interim_answers) +
                                " interim (1xx) answers",
                            FailureKind::bad_answer));
                return false;
            }
            new_parser();
            return true;
        }
        deliver();
        return false;
    }

    void on_eof() {
        // A connection closed before the first byte is no answer at all (the
        // parser would call it a complete, empty one).
        if (!parser_->got_some()) return finish_error("receive", http::error::end_of_stream);
        // An answer without a length ends with the connection.
        beast::error_code ec;
        parser_->put_eof(ec);
        if (ec) return finish_error("receive", ec);
        if (parser_->is_done()) {
            if (interim()) finish_error("receive", http::error::partial_message);
            return;
        }
        finish_error("receive", http::error::partial_message);
    }

    void deliver() {
        auto& res = parser_->get();
        MachineResponse out;
        out.status = static_cast<int>(res.result_int());
        for (const auto& field : res) out.headers.emplace_back(to_lower(field.name_string()), std::string(field.value()));
        out.body = res.body().join();
        out.hold = std::move(res.body().share);
        finish(std::move(out));
    }

    void finish_error(const char* step, beast::error_code ec) {
        if (timed_out_)
            return finish(fail(std::string(step) + ": the machine did not answer in time", FailureKind::timed_out));
        finish(fail(std::string(step) + ": " + ec.message(), failure_kind(step, ec)));
    }

    void finish(Result<MachineResponse> result) {
        if (finished_) return;
        finished_ = true;
        expire_never();
        beast::error_code ignored;
        socket_.close(ignored);
        auto done = std::move(done_);
        done(std::move(result));
    }

    net::io_context& io_;
    tcp::resolver resolver_;
    tcp::socket socket_;
    MachineRequest request_;
    ExchangeLimits limits_;
    bool by_readiness_;
    ExchangeDone done_;
    std::string wire_;
    std::size_t sent_ = 0;
    beast::flat_buffer buffer_;
    std::optional<http::response_parser<PieceBody>> parser_;
    std::size_t reads_ = 0;
    std::size_t interims_ = 0;
    clock::time_point started_;
    bool timed_out_ = false;
    bool finished_ = false;
};

}  // namespace

ExchangeCancel exchange_async(net::io_context& ioc, MachineRequest request, ExchangeLimits limits, ExchangeDone done) {
    auto exchange = std::make_shared<Exchange>(ioc, std::move(request), std::move(limits), std::move(done));
    exchange->start();
    return [weak = std::weak_ptr<Exchange>(exchange)] {
        if (auto running = weak.lock()) running->abandon();
    };
}

void ExchangeStop::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (cancel_) cancel_();
}

bool ExchangeStop::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

Result<MachineResponse> exchange_blocking(MachineRequest request, ExchangeLimits limits, ExchangeStop* stop) {
    net::io_context ioc(1);
    std::optional<Result<MachineResponse>> outcome;
    if (stop && stop->stopped()) return fail("abandoned before the machine answered", FailureKind::abandoned);
    auto cancel =
        exchange_async(ioc, std::move(request), std::move(limits), [&](Result<MachineResponse> r) { outcome = std::move(r); });
    if (stop) {
        std::lock_guard lock(stop->mutex_);
        // The cancel runs on this thread, inside run(); one that comes after
        // run() has returned is never run and goes with the runtime.
        auto on_runtime = [&ioc, cancel] { net::post(ioc, cancel); };
        if (stop->stopped_) on_runtime();
        else stop->cancel_ = on_runtime;
    }
    ioc.run();
    if (stop) {
        std::lock_guard lock(stop->mutex_);
        stop->cancel_ = nullptr;
    }
    if (!outcome) return fail("the exchange with the machine did not finish");
    return std::move(*outcome);
}
