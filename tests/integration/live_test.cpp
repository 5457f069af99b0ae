// The pages' push channel: a WebSocket at /live that greets a page with the
// link's state and then pushes every change and every message of the machine,
// behind the same doors as /status.
#include "fake_machine.hpp"
#include "local_server.hpp"
#include "support/time_bounds.hpp"
#include "ws_peer.hpp"
#include "machine/state/link_status.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using json = nlohmann::json;

// A page's side of the channel, read with a time limit.
class Page {
public:
    // `receive_buffer`: the socket's, set before it connects, so that a page
    // that reads nothing stops its server's writes soon.
    explicit Page(std::uint16_t port, const std::string& language = "", int receive_buffer = 0) : ws_(io_) {
        auto& socket = beast::get_lowest_layer(ws_);
        if (receive_buffer > 0) {
            socket.socket().open(net::ip::tcp::v4());
            socket.socket().set_option(net::socket_base::receive_buffer_size(receive_buffer));
        }
        socket.connect({net::ip::make_address("127.0.0.1"), port});
        ws_.set_option(websocket::stream_base::decorator([language](websocket::request_type& req) {
            if (!language.empty()) req.set(beast::http::field::accept_language, language);
            req.set(beast::http::field::origin, "http://localhost:8082");
        }));
        ws_.handshake("localhost:8082", "/live");
    }
    // The next message, or null after `ms`.
    json next(int ms = 5000) {
        beast::get_lowest_layer(ws_).expires_after(std::chrono::milliseconds(ms));
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws_.read(buffer, ec);
        if (ec) return nullptr;
        return json::parse(beast::buffers_to_string(buffer.data()));
    }
    // Messages until one holds, or null after `ms` in all.
    template <class Holds>
    json until(Holds holds, int ms = 8000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            json m = next(static_cast<int>(std::max<long long>(1, left.count())));
            if (m.is_null()) return nullptr;
            if (holds(m)) return m;
        }
        return nullptr;
    }

    // True once the server has closed the channel (what was sent before is read first).
    bool closed(int ms = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            beast::get_lowest_layer(ws_).expires_after(end - std::chrono::steady_clock::now());
            beast::flat_buffer buffer;
            beast::error_code ec;
            ws_.read(buffer, ec);
            if (ec) return ec != beast::error::timeout;
        }
        return false;
    }

private:
    net::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
};

// A page that opened its channel and was greeted; false when the server refused it.
bool greeted(std::uint16_t port, std::vector<std::unique_ptr<Page>>& into) {
    try {
        auto page = std::make_unique<Page>(port);
        if (page->next()["type"] != "state") return false;
        into.push_back(std::move(page));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

template <class Holds>
bool comes_true(Holds holds, std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string upgrade_request(const std::string& extra) {
    return "GET /live HTTP/1.1\r\nHost: localhost:8082\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
           extra + "\r\n";
}

class Live : public testing::Test {
protected:
    LocalServer server;
    ~Live() override {
        server.link().stop_ws_loop();
        server.link().join_ws_loop();
    }
};

TEST_F(Live, APageIsGreetedWithTheStateAndToldEachChangeInItsLanguage) {
    const std::uint16_t nobody = unused_port();
    server.point_at("127.0.0.1", nobody);
    Page en(server.port()), zh(server.port(), "zh-CN,zh;q=0.9");
    const json first = en.next();
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(first["type"], "state");
    EXPECT_EQ(first["version"], LocalServer::version);
    EXPECT_EQ(zh.next()["type"], "state");

    // Nothing asked: the change comes to both pages by itself.
    server.link().start_ws_loop();
    const auto down = [](const json& m) { return m["type"] == "state" && m["state"] == "not connected"; };
    const json en_down = en.until(down), zh_down = zh.until(down);
    ASSERT_TRUE(en_down.is_object());
    ASSERT_TRUE(zh_down.is_object());
    EXPECT_EQ(en_down["kind"], "refused");
    EXPECT_EQ(en_down["machine"], "127.0.0.1:" + std::to_string(nobody));
    EXPECT_EQ(en_down["reason"], "connect: Connection refused");
    EXPECT_EQ(en_down["summary"][0].get<std::string>().rfind("machine: not connected to 127.0.0.1:", 0), 0u);
    EXPECT_EQ(zh_down["summary"][0].get<std::string>().rfind("机器：未连接到 127.0.0.1:", 0), 0u);

    // A page that opens now is greeted with the state of the moment.
    Page late(server.port());
    const json greeting = late.next();
    EXPECT_EQ(greeting["state"], "not connected");
    EXPECT_EQ(greeting["kind"], "refused");
}

TEST_F(Live, TheMachinesMessagesReachEveryOpenPage) {
    WsPeer machine;
    server.point_at("127.0.0.1", machine.port());
    std::vector<std::unique_ptr<Page>> pages;
    for (int i = 0; i < 20; ++i) pages.push_back(std::make_unique<Page>(server.port()));
    server.link().start_ws_loop();
    for (auto& page : pages)
        ASSERT_TRUE(page->until([](const json& m) { return m["state"] == "connected"; }).is_object());

    machine.send_text(R"({"action":"contact_end","error":null})");
    machine.send_text(R"({"action":"job_start","error":"tray empty"})");
    machine.send_text("not json");
    for (auto& page : pages) {
        const auto event = [](const json& m) { return m["type"] == "event"; };
        EXPECT_EQ(page->until(event), (json{{"type", "event"}, {"action", "contact_end"}, {"error", nullptr}}));
        EXPECT_EQ(page->until(event), (json{{"type", "event"}, {"action", "job_start"}, {"error", "tray empty"}}));
        EXPECT_EQ(page->until(event), (json{{"type", "event"}, {"action", nullptr}, {"error", nullptr}}));
    }
}

TEST_F(Live, BehindTheSameDoorsAsStatus) {
    struct Case {
        std::string extra;
        int status;
    };
    const Case cases[] = {
        {"Origin: http://localhost:8082\r\n", 101},
        {"", 101},  // no browser page: a script on this PC
        {"Origin: http://attacker.example\r\n", 403},
        {"Origin: http://localhost:8082\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: websocket\r\n", 403},
    };
    for (const auto& c : cases) EXPECT_EQ(http_raw(server.port(), upgrade_request(c.extra), 3000).status, c.status) << c.extra;
    RawResponse rebound = http_raw(server.port(),
                                   "GET /live HTTP/1.1\r\nHost: attacker.example\r\nUpgrade: websocket\r\nConnection: "
                                   "Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
                                   3000);
    EXPECT_EQ(rebound.status, 403);
    // Without the upgrade it is an ordinary address that serves nothing.
    EXPECT_EQ(http_raw(server.port(), http_get_request("/live")).status, 404);
}

// The server's end may come in any order: here its route context (and the hub
// in it) goes first, while a page is still open on a runtime that has not been
// torn down. The page's session ends after the hub it sat in.
TEST(LiveEnd, APageLeftOpenMayOutliveTheHubItSatIn) {
    auto server = std::make_unique<LocalServer>();
    server->point_at("127.0.0.1", unused_port());
    Page page(server->port());
    ASSERT_EQ(page.next()["type"], "state");
    ASSERT_TRUE(comes_true([&] { return server->live().subscribers() == 1; }, test_time::slack(std::chrono::seconds(2))));
    server.reset();
    EXPECT_TRUE(page.closed());
}

TEST_F(Live, EachServerHasItsOwnSeatsAndAClosedPageGivesItsSeatBack) {
    server.point_at("127.0.0.1", unused_port());
    const std::size_t seats = server.live().seats();
    ASSERT_EQ(seats, LiveHub::default_seats);
    std::vector<std::unique_ptr<Page>> pages;
    for (std::size_t i = 0; i < seats; ++i) ASSERT_TRUE(greeted(server.port(), pages)) << "page " << i;
    EXPECT_FALSE(greeted(server.port(), pages)) << "one page more than there are seats";
    EXPECT_EQ(server.live().seats_taken(), seats);

    // Another server in the same process has seats of its own.
    LocalServer other;
    other.point_at("127.0.0.1", unused_port());
    std::vector<std::unique_ptr<Page>> elsewhere;
    EXPECT_TRUE(greeted(other.port(), elsewhere));

    pages.pop_back();
    ASSERT_TRUE(comes_true([&] { return server.live().seats_taken() < seats; }, test_time::slack(std::chrono::seconds(3))));
    EXPECT_TRUE(greeted(server.port(), pages));
    EXPECT_FALSE(greeted(server.port(), pages));
}

TEST_F(Live, APageThatReadsNothingIsDroppedAndThePagesThatReadGetEverything) {
    server.point_at("127.0.0.1", unused_port());
    Page reader(server.port());
    Page stalled(server.port(), "", 4096);
    ASSERT_EQ(reader.next()["type"], "state");
    ASSERT_TRUE(comes_true([&] { return server.live().subscribers() == 2; }, test_time::slack(std::chrono::seconds(2))));

    // Large events fill the stalled page's socket soon; then its messages wait
    // in its queue until there are too many.
    const std::string error(16 * 1024, 'x');
    const std::string text = json{{"action", "job_start"}, {"error", error}}.dump();
    int sent = 0;
    constexpr int at_most = 4000;
    while (server.live().subscribers() == 2 && sent < at_most) {
        server.link().status().event_arrived(text);
        ++sent;
        const json m = reader.next();
        ASSERT_TRUE(m.is_object()) << "message " << sent;
        ASSERT_EQ(m["error"], error);
    }
    ASSERT_LT(sent, at_most) << "the stalled page was never dropped";
    EXPECT_GE(sent, static_cast<int>(live_queue_limit)) << "dropped before its queue was full";
    EXPECT_EQ(server.live().subscribers(), 1u);
    EXPECT_TRUE(stalled.closed(test_time::slack_ms(5000)));

    // The one that reads is still told.
    server.link().status().event_arrived(R"({"action":"contact_end","error":null})");
    EXPECT_EQ(reader.next()["action"], "contact_end");
}

// The hub without a server: what its seats promise the sessions that hold them.
TEST(LiveHubSeats, ASinkRunsOutsideTheHubsLockAndNeverAfterItsSeatsEnd) {
    LinkStatusBoard board;
    auto hub = std::make_unique<LiveHub>(board, "1.0", [] { return std::string("127.0.0.1:8081"); }, 2);
    std::vector<std::string> told;
    std::size_t taken_seen = 0;
    LiveHub::Seat a = hub->take_seat(), b = hub->take_seat();
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_FALSE(hub->take_seat()) << "a third seat on a hub of two";
    // A sink may ask the hub about its seats while it is told: no lock of the hub's is held.
    hub->subscribe(a, Language::en, [&](const LiveHub::Message& m) {
        told.push_back(*m);
        taken_seen = hub->seats_taken();
    });
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(R"("type":"state")"), std::string::npos);
    board.event_arrived(R"({"action":"contact_end"})");
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(taken_seen, 2u);

    a.leave();
    board.event_arrived(R"({"action":"contact_end"})");
    EXPECT_EQ(told.size(), 2u) << "told after its seat ended";
    EXPECT_EQ(hub->seats_taken(), 1u);
    LiveHub::Seat c = hub->take_seat();
    EXPECT_TRUE(c) << "the seat given back";

    // Seats still held when the hub goes end without it.
    hub.reset();
    board.event_arrived(R"({"action":"contact_end"})");
    b.leave();
}

}  // namespace
