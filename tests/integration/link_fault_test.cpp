// A machine that goes silent or a WebSocket peer that misbehaves (oversized
// messages, ping floods, closes never answered): the link ends such a
// connection within its bounds and comes back, and a restart or a stop never
// waits on the peer for longer than the closing limit.
#include "fault_bounds.hpp"
#include "silent_host.hpp"
#include "support/store_and_link.hpp"
#include "support/helpers.hpp"
#include "support/stdout_capture.hpp"
#include "ws_peer.hpp"

#include "machine/link/ws_link.hpp"
#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

using namespace fault_bounds;

// ---- A machine that goes silent --------------------------------------------

TEST(FaultSilentMachine, ALinkToAMachineThatWentSilentEndsAndComesBackWithTheMachine) {
    if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of the test's own needs root";
    SilentHost host;
    ASSERT_TRUE(host.ok()) << "can't make the test's network namespace";
    ASSERT_TRUE(host.start_machine()) << "the simulated machine did not start";
    StoreAndLink parts;
    ASSERT_TRUE(parts.point_at(host.address(), 8081));
    StdoutCapture out;
    parts.link.start_ws_loop();
    ASSERT_TRUE(wait_until([&] { return count_of(out.peek(), "Successfully connected\n") == 1; }, 10000)) << out.peek();

    // The machine loses power: its network goes silent first, so nothing of its
    // end reaches us, and it starts afresh at the same address.
    const auto cut_at = Clock::now();
    ASSERT_TRUE(host.cut());
    host.stop_machine();
    const bool noticed = wait_until([&] { return count_of(out.peek(), "Receive Loop error: ") == 1; }, 45000);
    const auto noticed_after = Clock::now() - cut_at;
    ASSERT_TRUE(host.mend());
    ASSERT_TRUE(host.start_machine());
    EXPECT_TRUE(noticed) << "the silent connection was never given up";
    EXPECT_TRUE(wait_until([&] { return count_of(out.peek(), "Successfully connected\n") == 2; }, 15000))
        << "the link did not come back";
    const auto took = time_of([&] { stop_link(parts.link); });
    EXPECT_LT(took, link_bound) << "stop";
    (void)out.text();
    std::printf("[ figure   ] a silent machine was given up after %lld ms\n", ms_of(noticed_after));
}

// ---- The WebSocket peer misbehaves ---------------------------------------

namespace {

class FaultLink : public testing::Test {
protected:
    StoreAndLink parts;
    EventLink& link = parts.link;
    std::unique_ptr<WsPeer> peer;  // outlives the link: TearDown stops the link first

    WsPeer& peer_at(WsPeer::Options options = {}) {
        peer = std::make_unique<WsPeer>(options);
        EXPECT_TRUE(parts.point_at("127.0.0.1", peer->port()));
        return *peer;
    }
    struct Bounded {
        Clock::duration took;
        bool in_time;
    };
    // Runs `f` (a restart or a stop) and tells whether it ended within
    // link_bound. One that does not is freed by cutting the peer's side, so
    // that a link held by its machine fails the test instead of hanging it.
    template <class F>
    Bounded run_bounded(F f) {
        auto run = std::async(std::launch::async, f);
        const auto start = Clock::now();
        const bool in_time = run.wait_for(link_bound) == std::future_status::ready;
        const auto took = Clock::now() - start;
        while (!in_time && run.wait_for(100ms) != std::future_status::ready)
            if (peer) peer->drop();
        return {took, in_time};
    }
    template <class F>
    void within_bound(const std::string& what, F f) {
        const Bounded outcome = run_bounded(f);
        std::printf("[ figure   ] %s took %lld ms\n", what.c_str(), ms_of(outcome.took));
        EXPECT_TRUE(outcome.in_time) << what << ": still running after " << ms_of(link_bound) << " ms";
    }
    void restart_within_bound(const char* what) {
        within_bound(std::string(what) + ": restart", [this] { (void)on_restart(link); });
    }
    void TearDown() override {
        within_bound("stop", [this] { stop_link(link); });
    }
};

}  // namespace

TEST_F(FaultLink, APeerThatNeverAnswersOurCloseHoldsARestartOnlyForTheClosingLimit) {
    WsPeer& deaf = peer_at(WsPeer::Options{true, true, false});
    link.start_ws_loop();
    ASSERT_TRUE(WsPeer::eventually([&] { return deaf.connections() == 1; }, 5000));
    restart_within_bound("deaf peer");
    EXPECT_TRUE(WsPeer::eventually([&] { return deaf.connections() == 2; }, 5000)) << "the link comes back";
    // TearDown then stops a second connection to the same deaf peer.
}

TEST_F(FaultLink, AnOversizedMessageDropsTheConnectionAndTheLinkComesBack) {
    WsPeer& machine = peer_at();
    std::atomic<int> handled{0};
    link.set_text_handler([&](std::string) { ++handled; });
    std::string log;
    bool back = false;
    double grown = 0;
    bool bound_applies = false;
    {
        StdoutCapture out;
        link.start_ws_loop();
        if (WsPeer::eventually([&] { return machine.open_connections() == 1; }, 5000)) {
            PeakGrowth memory;
            machine.send_large_text(50 * mib);
            back = WsPeer::eventually([&] { return machine.connections() == 2 && machine.open_connections() == 1; },
                                      10000);
            grown = memory.grown_mib();
            bound_applies = memory.bound_applies();
        }
        log = out.text();
    }
    ASSERT_TRUE(back) << "dropped and reconnected\n" << log;
    std::printf("[ figure   ] 50 MB WebSocket message: peak resident growth %.1f MiB\n", grown);
    // The link holds at most its 4 MiB message cap; the peer streams from one piece.
    if (bound_applies) {
        EXPECT_LT(grown, 32);
    }
    EXPECT_EQ(handled.load(), 0) << "the message never reaches the handler";
    EXPECT_EQ(count_of(log, "Receive Loop error: "), 1) << log;
    machine.send_text("small");
    EXPECT_TRUE(WsPeer::eventually([&] { return handled.load() == 1; }, 5000)) << "the new connection works";
    restart_within_bound("after an oversized message");
    EXPECT_TRUE(
        WsPeer::eventually([&] { return machine.connections() == 3 && machine.open_connections() == 1; }, 5000));
}

TEST_F(FaultLink, APingFloodIsAnsweredInOrderAndARestartDuringOneIsBounded) {
    WsPeer& machine = peer_at();
    constexpr int flood = 10000;
    std::vector<std::string> pongs;
    Clock::duration answered{};
    Clock::duration restart{};
    int connections_after_flood = 0;
    bool back = false;
    {
        StdoutCapture out;  // two log lines per ping
        link.start_ws_loop();
        if (WsPeer::eventually([&] { return machine.open_connections() == 1; }, 5000)) {
            const auto started = Clock::now();
            for (int i = 0; i < flood; ++i) machine.ping(std::to_string(i));
            WsPeer::eventually([&] { return machine.pongs().size() >= flood; }, 30000);
            answered = Clock::now() - started;
            pongs = machine.pongs();
            connections_after_flood = machine.connections();
            // A second flood, with a restart in the middle of it.
            for (int i = 0; i < flood; ++i) machine.ping("again");
            WsPeer::eventually([&] { return machine.pongs().size() > flood + 100; }, 5000);
            restart = time_of([this] { (void)on_restart(link); });
            back = WsPeer::eventually(
                [&] { return machine.connections() == 2 && machine.open_connections() == 1; }, 5000);
        }
    }
    ASSERT_EQ(pongs.size(), static_cast<std::size_t>(flood));
    std::printf("[ figure   ] %d pings answered in %lld ms; restart in mid-flood took %lld ms\n", flood,
                ms_of(answered), ms_of(restart));
    for (int i = 0; i < flood; ++i) ASSERT_EQ(pongs[i], std::to_string(i)) << "pong " << i;
    EXPECT_EQ(connections_after_flood, 1) << "the link stayed up";
    EXPECT_LT(restart, link_bound);
    EXPECT_TRUE(back) << "the link comes back after the restart";
}

// A machine that sends pings without end and reads nothing: the pongs fill the
// socket, and the write of the next one waits for ever.
TEST_F(FaultLink, APeerThatFloodsPingsAndNeverReadsIsCutOffAfterTheClosingLimitAndTheLinkComesBack) {
    WsPeer& machine = peer_at(WsPeer::Options{.flood_pings = true});
    bool stalled = false, cut = false, back = false;
    Clock::duration took{};
    std::string log;
    {
        StdoutCapture out;  // two lines for each ping answered
        link.start_ws_loop();
        if (WsPeer::eventually([&] { return machine.connections() == 1; }, 5000)) {
            const auto connected = Clock::now();
            stalled = WsPeer::eventually([&] { return machine.flood_stalled(200); }, 10000);
            cut = WsPeer::eventually([&] { return machine.open_connections() == 0 || machine.connections() > 1; },
                                     test_time::slack_ms(15000));
            took = Clock::now() - connected;
            if (!cut) {
                // Held for good: end it from the machine's side, so that the test ends.
                link.stop_ws_loop();
                machine.drop();
            }
            back = cut && WsPeer::eventually(
                              [&] { return machine.connections() == 2 && machine.open_connections() == 1; }, 5000);
        }
        log = out.text();
    }
    // What the failures show: the log without its two lines for each ping.
    std::string shown;
    for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = log.substr(at, end + 1 - at);
        if (line != "Replying to ping;\n" && line.rfind("transferring: Pong(", 0) != 0) shown += line;
    }
    ASSERT_TRUE(stalled) << "the link never stopped reading\n" << shown;
    ASSERT_TRUE(cut) << "the connection was still open after " << ms_of(took) << " ms\n" << shown;
    std::printf("[ figure   ] a machine that reads nothing was cut off %lld ms after it connected\n", ms_of(took));
    EXPECT_GE(took, closing_limit) << "a write is given the whole closing limit";
    EXPECT_LT(took, closing_limit + test_time::slack(3s));
    EXPECT_TRUE(back) << "the link comes back";
    EXPECT_EQ(count_of(log, "Send Loop error: the machine read nothing for 5 s; connection ended\n"), 1) << shown;
    EXPECT_EQ(count_of(log, "Receive Loop error: "), 0) << "the cut is told once, as a send error\n" << shown;
}

TEST_F(FaultLink, ARestartAndAStopWhileAPongCantBeWrittenEndWithinTheBound) {
    WsPeer& machine = peer_at(WsPeer::Options{.flood_pings = true});
    struct Step {
        const char* what;
        std::function<void()> run;
    };
    const Step steps[] = {{"restart", [this] { (void)on_restart(link); }}, {"stop", [this] { stop_link(link); }}};
    std::vector<Bounded> outcomes;
    {
        StdoutCapture out;  // two lines for each ping answered
        link.start_ws_loop();
        for (const auto& step : steps) {
            // The restart's link connects again: the stop meets the second connection.
            const int connection = static_cast<int>(outcomes.size()) + 1;
            if (!WsPeer::eventually([&] { return machine.connections() == connection; }, 5000)) break;
            if (!WsPeer::eventually([&] { return machine.flood_stalled(200); }, 10000)) break;
            outcomes.push_back(run_bounded(step.run));
        }
        (void)out.text();
    }
    ASSERT_EQ(outcomes.size(), std::size(steps)) << "a connection did not come, or the link never stopped reading";
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        std::printf("[ figure   ] a pong that can't be written: %s took %lld ms\n", steps[i].what,
                    ms_of(outcomes[i].took));
        EXPECT_TRUE(outcomes[i].in_time) << steps[i].what << ": still running after " << ms_of(link_bound) << " ms";
    }
    EXPECT_EQ(machine.connections(), 2) << "the restart connected again, the stop did not";
}
