#include "web/live_routes.hpp"

#include "common/log.hpp"
#include "platform/network.hpp"
#include "web/file_routes.hpp"
#include "http/handover.hpp"
#include "http/http_types.hpp"
#include "web/live_hub.hpp"
#include "http/request_guard.hpp"

#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <iterator>
#include <memory>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

// A page says nothing on its socket: what it sends is read only to see it close.
constexpr std::size_t page_message_limit = 4096;

class LiveSession : public std::enable_shared_from_this<LiveSession> {
public:
    // The hub is there as long as the server serves; the seat, which may
    // outlive both, is all the session's end touches.
    LiveSession(Handover&& from, LiveHub& hub, LiveHub::Seat seat)
        : ws_(std::move(from.socket)),
          request_(std::move(from.request)),
          language_(request_language(from.seen)),
          peer_(from.seen.peer_ip),
          hub_(hub),
          seat_(std::move(seat)) {
        leftover_ = std::move(from.buffer);
    }

    void start() {
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(page_message_limit);
        ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& res) {
            res.set(beast::http::field::cache_control, "no-store");
            // As on every answer of the server.
            res.set(frame_policy_header, frame_policy);
            res.set(frame_options_header, frame_options);
        }));
        // A browser waits for the answer before it sends a frame: bytes that
        // came with the request are no page of ours.
        if (leftover_.size() > 0) return finish();
        ws_.async_accept(request_, beast::bind_front_handler(&LiveSession::on_accept, shared_from_this()));
    }

private:
    void on_accept(beast::error_code ec) {
        if (ec) return;  // not a WebSocket after all, or gone: nothing to tell
        std::weak_ptr<LiveSession> weak = shared_from_this();
        auto executor = ws_.get_executor();
        hub_.subscribe(
            seat_, language_,
            [weak, executor](const LiveHub::Message& message) {
                net::post(executor, [weak, message] {
                    if (auto self = weak.lock()) self->queue(message);
                });
            },
            [weak, executor] {
                net::post(executor, [weak] {
                    if (auto self = weak.lock()) self->given_up();
                });
            });
        do_read();
    }

    void do_read() {
        ws_.async_read(incoming_, beast::bind_front_handler(&LiveSession::on_read, shared_from_this()));
    }

    void on_read(beast::error_code ec, std::size_t) {
        if (ec) return finish();  // closed, reset, or a page that spoke out of turn
        seat_.touch();
        incoming_.clear();
        do_read();
    }

    void queue(const LiveHub::Message& message) {
        if (over_) return;
        if (outgoing_.size() >= live_queue_limit) {
            log_line("live: a page at " + peer_ + " reads nothing; its channel is closed", LogFlood::request);
            return finish();
        }
        outgoing_.push_back(message);
        if (outgoing_.size() == 1) do_write();
    }

    void do_write() {
        ws_.text(true);
        ws_.async_write(net::buffer(*outgoing_.front()),
                        beast::bind_front_handler(&LiveSession::on_write, shared_from_this()));
    }

    // The front of the queue is the message being written, while there is one.
    void on_write(beast::error_code ec, std::size_t) {
        outgoing_.pop_front();
        if (ec || over_) {
            outgoing_.clear();
            return finish();
        }
        if (!outgoing_.empty()) do_write();
    }

    void given_up() {
        log_line("live: a page at " + peer_ + " had been idle; its seat went to a newer one", LogFlood::request);
        finish();
    }

    void finish() {
        if (over_) return;
        over_ = true;
        // A write under way still reads its message: it stays until the write ends.
        if (!outgoing_.empty()) outgoing_.erase(std::next(outgoing_.begin()), outgoing_.end());
        seat_.leave();
        beast::error_code ignored;
        ws_.next_layer().close(ignored);
    }

    websocket::stream<tcp::socket> ws_;
    beast::http::request<beast::http::empty_body> request_;
    beast::flat_buffer leftover_;
    beast::flat_buffer incoming_;
    const Language language_;
    const std::string peer_;
    LiveHub& hub_;
    LiveHub::Seat seat_;
    bool over_ = false;
    std::deque<LiveHub::Message> outgoing_;
};

}  // namespace

UpgradeRoute live_route(LiveHub& hub) {
    return [&hub](std::unique_ptr<Handover> from) {
        const std::string& peer = from->seen.peer_ip;
        const bool this_pc = peer_is_this_pc(peer, platform::own_addresses());
        auto seat = hub.take_seat(peer, this_pc);
        if (!seat) {
            log_line("live: no seat for one more page at " + peer + " (" + std::to_string(hub.seats_taken()) +
                         " taken); it was refused",
                     LogFlood::request);
            beast::error_code ignored;
            from->socket.close(ignored);
            return;
        }
        std::make_shared<LiveSession>(std::move(*from), hub, std::move(seat))->start();
    };
}
