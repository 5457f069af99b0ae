// The server while other hands are on jobs.db: another program's write lock
// held for long, the table dropped, the file or the data folder removed. The
// store keeps its row in memory, as the program's does.
#include "fake_machine.hpp"
#include "local_server.hpp"
#include "support/helpers.hpp"
#include "support/time_bounds.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;

// The store's wait for a lock: an answer that took this long waited on one.
constexpr auto busy_timeout = 5s;

template <class F>
bool within(Clock::duration limit, F holds) {
    const auto end = Clock::now() + limit;
    while (!holds()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The first message of a page's push channel.
json live_greeting(std::uint16_t port) {
    namespace net = boost::asio;
    namespace beast = boost::beast;
    net::io_context io;
    beast::websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).connect({net::ip::make_address("127.0.0.1"), port});
    beast::get_lowest_layer(ws).expires_after(10s);
    ws.set_option(beast::websocket::stream_base::decorator([](beast::websocket::request_type& req) {
        req.set(beast::http::field::origin, "http://localhost:8082");
    }));
    ws.handshake("localhost:8082", "/live");
    beast::flat_buffer buffer;
    ws.read(buffer);
    return json::parse(beast::buffers_to_string(buffer.data()));
}

class SettingsFile : public testing::Test {
protected:
    LocalServer server;
    FakeMachine machine;
    sqlite3* other = nullptr;  // another program's connection to jobs.db

    void SetUp() override {
        server.point_at("127.0.0.1", machine.port());
        server.store().keep_current(50ms);
        ASSERT_EQ(sqlite3_open(server.folder().db().c_str(), &other), SQLITE_OK);
        sqlite3_busy_timeout(other, 5000);  // the store's checker may be reading
    }
    void TearDown() override {
        sqlite3_close(other);
        stop_link(server.link());  // a save starts it
    }
    void run(const char* sql) {
        char* message = nullptr;
        ASSERT_EQ(sqlite3_exec(other, sql, nullptr, nullptr, &message), SQLITE_OK) << sql << ": " << message;
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(machine.port()); }
    // The pass-through's requests the machine got (the link's attempts aside).
    int calls(const std::string& path) const {
        int n = 0;
        for (const auto& raw : machine.requests()) n += raw.rfind("GET " + path + " ", 0) == 0;
        return n;
    }
    json status() { return json::parse(http_raw(server.port(), http_get_request("/status")).body); }
};

}  // namespace

// A database browser left holding its write lock: every page and call goes on
// with the address read last, at once, and /status and the settings page say
// that the file can't be read; the lock gone, they say so no more.
TEST_F(SettingsFile, AWriteLockHeldForLongLeavesTheAddressReadLastInUseAndSaidSo) {
    ASSERT_EQ(http_raw(server.port(), http_get_request("/api/v3/x")).status, 200);
    run(R"(BEGIN EXCLUSIVE; INSERT INTO settings (ip, settings) VALUES ('other', '{"bot_host":"held","bot_port":2}');)");
    ASSERT_TRUE(within(busy_timeout + test_time::slack(10s), [&] { return server.store().file_unreadable().has_value(); }))
        << "the store's check never met the lock";

    struct Case {
        const char* what;
        std::function<void()> ask;
    };
    const Case cases[] = {
        {"the settings page",
         [&] {
             const auto page = http_raw(server.port(), http_get_request("/settings"), 15000);
             EXPECT_EQ(page.status, 200);
             EXPECT_NE(page.body.find("using: " + address()), std::string::npos) << page.body;
             const auto line = page.body.find(
                 R"(<div id="settings-unreadable">settings: the stored address can't be read since )");
             ASSERT_NE(line, std::string::npos) << page.body;
             EXPECT_NE(page.body.find("database is locked", line), std::string::npos) << page.body;
             EXPECT_LT(line, page.body.find("version: ")) << "the line belongs to the block";
         }},
        {"the settings page in Chinese",
         [&] {
             const auto page =
                 http_raw(server.port(), http_get_request("/settings", "Accept-Language: zh-CN\r\n"), 15000);
             EXPECT_EQ(page.status, 200);
             EXPECT_NE(page.body.find("<div id=\"settings-unreadable\">设置：自 "), std::string::npos) << page.body;
         }},
        {"/status",
         [&] {
             const auto s = status();
             EXPECT_EQ(s["saved_machine"], address());
             ASSERT_TRUE(s["settings_unreadable"].is_object()) << s.dump();
             EXPECT_NE(s["settings_unreadable"]["reason"].get<std::string>().find("database is locked"),
                       std::string::npos)
                 << s.dump();
             EXPECT_TRUE(s["settings_unreadable"]["since"].is_string()) << s.dump();
         }},
        {"a call to the machine",
         [&] {
             EXPECT_EQ(http_raw(server.port(), http_get_request("/api/v3/json/query/machine_info"), 15000).status, 200);
             EXPECT_EQ(calls("/api/v3/json/query/machine_info"), 1) << "passed to the address read last";
         }},
        {"a page's push channel", [&] { EXPECT_EQ(live_greeting(server.port())["machine"], address()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = Clock::now();
        c.ask();
        EXPECT_LT(Clock::now() - start, busy_timeout) << "waited on the file's lock";
    }

    run("ROLLBACK;");
    EXPECT_TRUE(within(test_time::slack(10s), [&] { return status()["settings_unreadable"].is_null(); }));
    EXPECT_EQ(http_raw(server.port(), http_get_request("/settings")).body.find("settings-unreadable"),
              std::string::npos);
}

// The table dropped, jobs.db deleted, the data folder removed: the store makes
// them again with the default row, as a fresh start does, and the operator
// puts the machine's address back with the form.
TEST_F(SettingsFile, WhatWasRemovedIsMadeAgainAndTheFormPutsTheAddressBack) {
    struct Case {
        const char* what;
        std::function<void()> damage;
    };
    const auto db = server.folder().db();
    const Case cases[] = {
        {"the table dropped", [&] { run("DROP TABLE settings;"); }},
        {"jobs.db deleted", [&] { std::filesystem::remove(db); }},
        {"the data folder removed", [&] { std::filesystem::remove_all(db.parent_path()); }},
    };
    const std::string form = "bot_host=127.0.0.1&bot_port=" + std::to_string(machine.port());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(http_raw(server.port(), http_get_request("/settings")).body.find("using: localhost:8081"),
                  std::string::npos)
            << "the fixture must begin away from the default address";
        c.damage();
        EXPECT_TRUE(within(test_time::slack(10s), [&] {
            const auto page = http_raw(server.port(), http_get_request("/settings"));
            return page.status == 200 && page.body.find("using: localhost:8081") != std::string::npos;
        })) << "the default row, as at a fresh start";
        EXPECT_TRUE(std::filesystem::is_regular_file(db));

        EXPECT_EQ(http_raw(server.port(), form_post(form), 20000).status, 303);
        const auto page = http_raw(server.port(), http_get_request("/settings"));
        EXPECT_NE(page.body.find("using: " + address()), std::string::npos) << page.body;
        const int before = calls("/api/v3/x");
        EXPECT_EQ(http_raw(server.port(), http_get_request("/api/v3/x")).status, 200);
        EXPECT_EQ(calls("/api/v3/x"), before + 1);
        // The other program's connection was to the file now gone.
        sqlite3_close(other);
        ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
        sqlite3_busy_timeout(other, 5000);
    }
}
