// Another program's hands on jobs.db (a lock held past the busy timeout, the
// table dropped): a save fails or is stored, and the link and the pages go on.
#include "fake_machine.hpp"
#include "fault_bounds.hpp"
#include "local_server.hpp"
#include "support/helpers.hpp"
#include "support/stdout_capture.hpp"
#include "ws_peer.hpp"

#include "shell/shell.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <string>

using namespace fault_bounds;

// ---- Someone else's hands on the database --------------------------------

namespace {

class FaultStore : public testing::Test {
protected:
    LocalServer server;
    WsPeer peer;
    FakeMachine machine;
    sqlite3* other = nullptr;  // another program's connection to jobs.db

    void SetUp() override {
        ASSERT_EQ(sqlite3_open(server.folder().db().c_str(), &other), SQLITE_OK);
        sqlite3_busy_timeout(other, 5000);  // the server's own reads may be under way
    }
    void TearDown() override {
        sqlite3_close(other);
        const auto took = time_of([this] { stop_link(server.link()); });
        EXPECT_LT(took, link_bound) << "stop";
    }
    void run(const char* sql) {
        char* message = nullptr;
        ASSERT_EQ(sqlite3_exec(other, sql, nullptr, nullptr, &message), SQLITE_OK) << sql << ": " << message;
    }
    std::string save_body() const { return "bot_host=127.0.0.1&bot_port=" + std::to_string(peer.port()); }
};

}  // namespace

TEST_F(FaultStore, ASaveBlockedPastTheBusyTimeoutFailsAndLeavesTheLinkRunning) {
    server.point_at("127.0.0.1", peer.port());
    server.link().start_ws_loop();
    ASSERT_TRUE(WsPeer::eventually([&] { return peer.open_connections() == 1; }, 5000));

    run("BEGIN IMMEDIATE; INSERT INTO settings (ip, settings) VALUES ('other', '{}');");
    EXPECT_EQ(http_raw(server.port(), http_get_request("/settings")).status, 200) << "reading is not blocked";
    RawResponse saved;
    Clock::duration took{};
    std::string log;
    {
        StdoutCapture out;
        const auto start = Clock::now();
        saved = http_raw(server.port(), form_post(save_body()), 20000);
        took = Clock::now() - start;
        log = out.text();
    }
    run("ROLLBACK;");
    std::printf("[ figure   ] the blocked save answered after %lld ms\n", ms_of(took));
    EXPECT_EQ(saved.status, 500);
    // The 5 s busy time-out, then the answer; the margin grows with the sanitizers' slowdown.
    EXPECT_LT(took, 5s + test_time::slack(5s));
    EXPECT_NE(log.find("settings: bad insertion: database is locked"), std::string::npos) << log;
    EXPECT_TRUE(WsPeer::eventually([&] { return peer.connections() == 2 && peer.open_connections() == 1; }, 5000))
        << "a failed save leaves the link as it was: running, on the address still stored";

    const auto restart = time_of([this] { (void)on_restart(server.link()); });
    EXPECT_LT(restart, link_bound);
    EXPECT_TRUE(WsPeer::eventually([&] { return peer.connections() == 3 && peer.open_connections() == 1; }, 5000))
        << "a restart";
    EXPECT_EQ(http_raw(server.port(), form_post(save_body()), 20000).status, 303);
    EXPECT_TRUE(WsPeer::eventually([&] { return peer.connections() == 4 && peer.open_connections() == 1; }, 5000))
        << "and a save";
}

TEST_F(FaultStore, ADroppedTableIsMadeAgainAndTheFormsSaveIsStored) {
    server.point_at("127.0.0.1", machine.port());
    ASSERT_EQ(http_raw(server.port(), http_get_request("/api/v3/x")).status, 200);
    run("DROP TABLE settings;");
    // Made again by the next read, with the default row, as at a fresh start.
    const auto page = http_raw(server.port(), http_get_request("/settings"), 15000);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("using: localhost:8081"), std::string::npos) << page.body;

    EXPECT_EQ(http_raw(server.port(), form_post(save_body()), 20000).status, 303);
    EXPECT_TRUE(WsPeer::eventually([&] { return peer.open_connections() == 1; }, 5000)) << "the link on the saved address";
    EXPECT_NE(http_raw(server.port(), http_get_request("/settings")).body.find("using: 127.0.0.1:" +
                                                                                 std::to_string(peer.port())),
              std::string::npos);
    EXPECT_EQ(machine.connections(), 1) << "nothing was forwarded meanwhile";
}
