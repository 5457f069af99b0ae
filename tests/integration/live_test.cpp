// The pages' push channel: a WebSocket at /live that greets a page with the
// link's state and then pushes every change and every message of the machine,
// behind the same doors as /status.
#include "fake_machine.hpp"
#include "local_server.hpp"
#include "support/time_bounds.hpp"
#include "ws_peer.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using json = nlohmann::json;

// A page's side of the channel, read with a time limit.
class Page {
public:
    explicit Page(std::uint16_t port, const std::string& language = "") : ws_(io_) {
        auto& socket = beast::get_lowest_layer(ws_);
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

private:
    net::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
};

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

}  // namespace
