#include "machine/http/client.hpp"

#include "common/deadlines.hpp"
#include "common/text.hpp"
#include "machine/http/piece_body.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <memory>
#include <optional>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::uint32_t response_head_bytes = 64 * 1024;

// Owns itself while the exchange runs; its limit is first the connect limit,
// then, once connected, the limit of the whole exchange.
class Exchange : public std::enable_shared_from_this<Exchange>, private Expiring {
public:
    Exchange(net::io_context& ioc, MachineRequest request, ExchangeLimits limits, ExchangeDone done)
        : Expiring(ioc),
          io_(ioc),
          resolver_(ioc),
          socket_(ioc),
          request_(std::move(request)),
          limits_(limits),
          done_(std::move(done)) {}

    void start() { net::dispatch(io_, beast::bind_front_handler(&Exchange::begin, shared_from_this())); }

private:

    void begin() {
        build_message();
        started_ = clock::now();
        expire_at(started_ + std::min(limits_.connect, limits_.whole));

        std::string host = request_.to.host;
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        beast::error_code ec;
        auto literal = net::ip::make_address(host, ec);
        if (!ec) {
            // An address needs no resolver, which runs on a single background thread.
            std::array<tcp::endpoint, 1> one{tcp::endpoint(literal, request_.to.port)};
            return connect(one);
        }
        resolver_.async_resolve(host, std::to_string(request_.to.port),
                                [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type found) {
                                    if (ec) return self->finish_error("resolve", ec);
                                    self->connect(found);
                                });
    }

    void on_expired() override {
        timed_out_ = true;
        resolver_.cancel();
        beast::error_code ignored;
        socket_.close(ignored);
    }

    template <class Endpoints>
    void connect(const Endpoints& endpoints) {
        net::async_connect(
            socket_, endpoints, [self = shared_from_this()](const beast::error_code&, const tcp::endpoint&) {
                return !self->timed_out_;  // no further address once the time is up
            },
            [self = shared_from_this()](beast::error_code ec, const tcp::endpoint&) { self->on_connect(ec); });
    }

    void on_connect(beast::error_code ec) {
        if (timed_out_) return finish_error("connect", ec);
        if (ec) return finish_error("connect", ec);
        expire_at(started_ + limits_.whole);
        http::async_write(socket_, message_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->finish_error("send", ec);
            self->read_response();
        });
    }

    void read_response() {
        parser_.emplace();
        parser_->header_limit(response_head_bytes);
        parser_->body_limit(limits_.body_bytes);
        http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->on_read(ec);
        });
    }

    void on_read(beast::error_code ec) {
        if (ec) return finish_error("receive", ec);
        auto& res = parser_->get();
        if (res.result_int() >= 100 && res.result_int() < 200) return read_response();  // interim answer
        MachineResponse out;
        out.status = static_cast<int>(res.result_int());
        for (const auto& field : res) out.headers.emplace_back(to_lower(field.name_string()), std::string(field.value()));
        out.body = res.body().join();
        finish(std::move(out));
    }

    void build_message() {
        message_.version(11);
        message_.method_string(request_.method);
        message_.target(request_.to.target);
        for (auto& [name, value] : request_.headers) message_.set(name, value);
        message_.body() = std::move(request_.body);
        // Framing comes from the copied headers when there are any; otherwise
        // a body needs a length of its own.
        if (!message_.has_content_length() && !message_.chunked() && !message_.body().empty())
            message_.content_length(message_.body().size());
    }

    void finish_error(const char* step, beast::error_code ec) {
        if (timed_out_) return finish(fail(std::string(step) + ": the machine did not answer in time"));
        finish(fail(std::string(step) + ": " + ec.message()));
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
    ExchangeDone done_;
    http::request<http::string_body> message_;
    beast::flat_buffer buffer_;
    std::optional<http::response_parser<PieceBody>> parser_;
    clock::time_point started_;
    bool timed_out_ = false;
    bool finished_ = false;
};

}  // namespace

void exchange_async(net::io_context& ioc, MachineRequest request, ExchangeLimits limits, ExchangeDone done) {
    std::make_shared<Exchange>(ioc, std::move(request), limits, std::move(done))->start();
}

Result<MachineResponse> exchange_blocking(MachineRequest request, ExchangeLimits limits) {
    net::io_context ioc(1);
    std::optional<Result<MachineResponse>> outcome;
    exchange_async(ioc, std::move(request), limits, [&](Result<MachineResponse> r) { outcome = std::move(r); });
    ioc.run();
    if (!outcome) return fail("the exchange with the machine did not finish");
    return std::move(*outcome);
}
