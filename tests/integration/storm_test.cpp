/*
 * Puts a running local server under many link restarts at once and checks that each one succeeds
 * and that a single supervisor is left. Restarts come from form posts, which also store a settings
 * row and answer 303, and from direct on_restart calls. Live supervisors are not counted directly
 * but worked out from the "exiting." lines on standard output. The capture therefore starts before
 * the link does and is read before the link is stopped.
 */
#include "fake_machine.hpp"
#include "support/helpers.hpp"
#include "support/stdout_capture.hpp"
#include "local_server.hpp"
#include "ws_peer.hpp"

#include "machine/link/ws_link.hpp"
#include "shell/shell.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

// Reads through a connection of its own. Gives -1 when the table cannot be queried: a failed
// prepare leaves the statement null, stepping it yields no row, and finalizing null does nothing.
long long row_count(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "select count(*) from settings", -1, &st, nullptr);
    long long n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

}  // namespace

TEST(Storms, ConcurrentSavesAllLandAndTheLastOneIsCurrent) {
    LocalServer server;
    WsPeer peer;
    server.point_at("127.0.0.1", peer.port());
    StdoutCapture out;
    server.link().start_ws_loop();
    std::atomic<int> redirected{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c)
        clients.emplace_back([&, c] {
            for (int i = 0; i < 25; ++i) {
                // The _method field makes each body distinct, such as "_method=c3i7" for client
                // 3's eighth save.
                const std::string body = "bot_host=127.0.0.1&bot_port=" + std::to_string(peer.port()) + "&_method=c" +
                                         std::to_string(c) + "i" + std::to_string(i);
                if (http_raw(server.port(), form_post(body), 30000).status == 303) ++redirected;
            }
        });
    for (auto& t : clients) t.join();
    // 8 clients with 25 saves each.
    EXPECT_EQ(redirected.load(), 200);
    EXPECT_EQ(row_count(server.folder().db()), 201);  // the first row plus every save
    // The last restart may still be connecting when its save has been answered, so the connection
    // is awaited.
    ASSERT_TRUE(wait_until([&] { return peer.open_connections() == 1; }, 5000));
    // Each save's restart waited for its supervisor's end ("exiting.") before it
    // started the next: of the first one and one per save, one lives.
    EXPECT_EQ(1 + redirected.load() - count_of(out.peek(), "exiting.\n"), 1) << "supervisors alive after the storm";
    // Comes after the count: with 200 exits the sum is 1 + 200 - 200 = 1, and the last
    // supervisor's own exit would make it 0.
    stop_link(server.link());
}

TEST(Storms, TrayAndFormRestartsAtOnceLeaveOneSupervisor) {
    LocalServer server;
    WsPeer peer;
    server.point_at("127.0.0.1", peer.port());
    StdoutCapture out;
    server.link().start_ws_loop();
    // The storm begins only once the first link is connected.
    ASSERT_TRUE(wait_until([&] { return peer.open_connections() == 1; }, 5000));
    std::atomic<int> restarts{0};
    std::vector<std::thread> workers;
    workers.emplace_back([&] {
        for (int i = 0; i < 50; ++i)
            if (on_restart(server.link())) ++restarts;
    });
    workers.emplace_back([&] {
        const std::string body = "bot_host=127.0.0.1&bot_port=" + std::to_string(peer.port());
        for (int i = 0; i < 50; ++i)
            if (http_raw(server.port(), form_post(body), 30000).status == 303) ++restarts;
    });
    for (auto& t : workers) t.join();
    // 50 direct restarts and 50 saves, none refused.
    EXPECT_EQ(restarts.load(), 100);
    ASSERT_TRUE(wait_until([&] { return peer.open_connections() == 1; }, 5000));
    // Every restart waited for its supervisor's end ("exiting.") before it
    // started the next: of the first one and one per restart, one lives.
    EXPECT_EQ(1 + restarts.load() - count_of(out.peek(), "exiting.\n"), 1) << "supervisors alive";
    // Run on another thread so that a stop taking over 10 s is reported as a failure. The future's
    // destructor still waits for it, before the server and the peer are destroyed.
    auto stopped = std::async(std::launch::async, [&] { stop_link(server.link()); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "shutdown after the storm";
    EXPECT_TRUE(wait_until([&] { return peer.open_connections() == 0; }, 3000));
}
