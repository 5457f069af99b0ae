#include "fake_machine.hpp"
#include "support/stdout_capture.hpp"
#include "support/helpers.hpp"
#include "support/time_bounds.hpp"
#include "support/store_and_link.hpp"
#include "support/time_bounds.hpp"
#include "ws_peer.hpp"

#include "machine/state/link_status.hpp"
#include "machine/link/ws_link.hpp"
#include "store/settings.hpp"
#include "shell/shell.hpp"
#include "web/settings_routes.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Stops and joins the link in a thread of its own; false when that did not
// finish within `limit` (the test then fails instead of hanging).
bool stop_and_join_within(EventLink& link, std::chrono::milliseconds limit) {
    auto done = std::async(std::launch::async, [&link] { stop_link(link); });
    return done.wait_for(limit) == std::future_status::ready;
}

// What the system holds unread for the receiving end of a loopback TCP
// connection of this network namespace, from /proc/net/tcp: a frame that waits
// there is one the link has not read, whatever the time given to it.
struct TcpEnd {
    std::uint16_t local_port = 0, remote_port = 0;
    bool established = false;
    long unread = 0;
};

std::vector<TcpEnd> tcp_ends() {
    std::vector<TcpEnd> ends;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        if (!(fields >> slot >> local >> remote >> state >> queues)) continue;
        const auto port_of = [](const std::string& address) {
            return static_cast<std::uint16_t>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
        };
        ends.push_back({port_of(local), port_of(remote), state == "01",
                        std::stol(queues.substr(queues.find(':') + 1), nullptr, 16)});
    }
    return ends;
}

// The local port of the link's connection to the peer at `peer_port`: the one
// established connection to it (0 when there is not exactly one).
std::uint16_t link_end_to(std::uint16_t peer_port) {
    std::uint16_t found = 0;
    int count = 0;
    for (const auto& end : tcp_ends())
        if (end.established && end.remote_port == peer_port) {
            found = end.local_port;
            ++count;
        }
    return count == 1 ? found : 0;
}

// The bytes waiting unread at that end; -1 when the connection is gone.
long unread_at(std::uint16_t local_port, std::uint16_t peer_port) {
    for (const auto& end : tcp_ends())
        if (end.established && end.local_port == local_port && end.remote_port == peer_port) return end.unread;
    return -1;
}

// A frame from the machine's side is not masked: two bytes of head for a payload below 126.
constexpr long frame_bytes(std::string_view payload) { return 2 + static_cast<long>(payload.size()); }

class Link : public testing::Test {
protected:
    StoreAndLink parts;
    EventLink& link = parts.link;
    void point_at(std::uint16_t port) { ASSERT_TRUE(parts.point_at("127.0.0.1", port)); }
    void start_ws_loop() { link.start_ws_loop(); }
    bool stop_and_join_within(std::chrono::milliseconds limit) { return ::stop_and_join_within(link, limit); }
    void TearDown() override { EXPECT_TRUE(stop_and_join_within(10s)) << "the link did not stop"; }
};

}  // namespace

TEST_F(Link, AnswersAPingWithItsPayloadAndLogsIt) {
    WsPeer peer;
    point_at(peer.port());
    StdoutCapture out;
    start_ws_loop();
    ASSERT_TRUE(WsPeer::eventually([&] { return peer.open_connections() == 1; }, 5000));
    peer.ping("payload-1");
    ASSERT_TRUE(WsPeer::eventually([&] { return !peer.pongs().empty(); }, 5000));
    EXPECT_EQ(peer.pongs(), std::vector<std::string>{"payload-1"});
    ASSERT_TRUE(stop_and_join_within(10s));
    const std::string log = out.text();
    EXPECT_NE(log.find("Connecting to ws://127.0.0.1:" + std::to_string(peer.port()) + "\nSuccessfully connected\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Replying to ping;\ntransferring: Pong(b\"payload-1\")\n"), std::string::npos) << log;
}

TEST_F(Link, StopSendsAnEmptyCloseFrameAndTheSupervisorEnds) {
    WsPeer peer;
    point_at(peer.port());
    StdoutCapture out;
    start_ws_loop();
    ASSERT_TRUE(WsPeer::eventually([&] { return peer.open_connections() == 1; }, 5000));
    // The peer has answered the handshake; the link is up once it has read that answer.
    ASSERT_TRUE(WsPeer::eventually([&] { return count_of(out.peek(), "Successfully connected\n") == 1; }, 5000));
    ASSERT_TRUE(stop_and_join_within(5s));
    EXPECT_EQ(peer.close_codes(), std::vector<int>{0});  // a close frame with no status code
    const std::string log = out.text();
    for (const char* line : {"send_loop ends;\n", "receive_loop ends;\n", "all joined.\n", "exiting.\n"})
        EXPECT_EQ(count_of(log, line), 1) << line << log;
    EXPECT_LT(log.find("all joined."), log.find("exiting."));
    EXPECT_EQ(peer.connections(), 1);
}

TEST_F(Link, ReconnectsAfterTheMachineClosesOrDrops) {
    WsPeer peer;
    point_at(peer.port());
    StdoutCapture out;
    start_ws_loop();
    ASSERT_TRUE(WsPeer::eventually([&] { return peer.open_connections() == 1; }, 5000));
    peer.close();
    ASSERT_TRUE(WsPeer::eventually([&] { return peer.connections() == 2 && peer.open_connections() == 1; }, 5000));
    peer.drop();
    ASSERT_TRUE(WsPeer::eventually([&] { return peer.connections() == 3 && peer.open_connections() == 1; }, 5000));
    ASSERT_TRUE(WsPeer::eventually([&] { return count_of(out.peek(), "Successfully connected\n") == 3; }, 5000));
    ASSERT_TRUE(stop_and_join_within(5s));
    const std::string log = out.text();
    EXPECT_EQ(count_of(log, "Receive Loop error: "), 1) << log;  // the drop only
    EXPECT_EQ(count_of(log, "all joined.\n"), 3) << log;
}

TEST_F(Link, StopNeverWaitsLongerThanTheAttemptInProgress) {
    {  // sleeping between attempts: the machine is unreachable
        point_at(unused_port());
        StdoutCapture out;
        start_ws_loop();
        // The failed attempt's line comes just before the pause.
        ASSERT_TRUE(wait_until([&] { return out.peek().find("Connection failed: ") != std::string::npos; }, 5000));
        EXPECT_TRUE(stop_and_join_within(test_time::slack(3s))) << "while sleeping";
    }
    {  // connecting: the machine takes the TCP connection and never answers the handshake
        WsPeer silent(WsPeer::Options{true, false, true});
        point_at(silent.port());
        start_ws_loop();
        ASSERT_TRUE(WsPeer::eventually([&] { return silent.tcp_connections() == 1; }, 5000));
        EXPECT_TRUE(stop_and_join_within(8s)) << "while connecting";
        EXPECT_EQ(silent.tcp_connections(), 1) << "no further attempt after the stop";
    }
    {  // connected to a machine that never answers our close frame
        WsPeer deaf(WsPeer::Options{true, true, false});
        point_at(deaf.port());
        start_ws_loop();
        ASSERT_TRUE(WsPeer::eventually([&] { return deaf.open_connections() == 1; }, 5000));
        EXPECT_TRUE(stop_and_join_within(10s)) << "while connected";
    }
}

TEST_F(Link, StoppingAfterTheConnectionEndedLogsASendError) {
    auto peer = std::make_unique<WsPeer>();
    point_at(peer->port());
    StdoutCapture out;
    start_ws_loop();
    ASSERT_TRUE(WsPeer::eventually([&] { return peer->open_connections() == 1; }, 5000));
    peer.reset();  // the machine goes away; later attempts are refused
    ASSERT_TRUE(WsPeer::eventually([&] { return count_of(out.peek(), "Connecting to ") >= 2; }, 5000)) << out.peek();
    ASSERT_TRUE(stop_and_join_within(5s));
    const std::string log = out.text();
    EXPECT_EQ(count_of(log, "send error: "), 1) << log;
    EXPECT_GE(count_of(log, "Connecting to "), 2) << log;
}

TEST_F(Link, AcceptsAMachineThatDoesNotEchoTheSubprotocol) {
    WsPeer peer(WsPeer::Options{false, true, true});
    point_at(peer.port());
    StdoutCapture out;
    start_ws_loop();
    ASSERT_TRUE(WsPeer::eventually([&] { return peer.open_connections() == 1; }, 5000));
    // The link's own word that it took the handshake, then a ping answered on that
    // connection: it goes on reading past the answer without the echo.
    ASSERT_TRUE(WsPeer::eventually([&] { return count_of(out.peek(), "Successfully connected\n") == 1; }, 5000)) << out.peek();
    peer.ping("still-there");
    ASSERT_TRUE(WsPeer::eventually([&] { return !peer.pongs().empty(); }, 5000)) << "no pong: " << out.peek();
    EXPECT_EQ(peer.pongs(), std::vector<std::string>{"still-there"});
    EXPECT_EQ(peer.connections(), 1) << "the connection stays";
    EXPECT_EQ(peer.open_connections(), 1) << "the connection stays";
    ASSERT_TRUE(stop_and_join_within(5s));
    const std::string log = out.text();
    EXPECT_EQ(count_of(log, "Successfully connected\n"), 1) << log;
    EXPECT_EQ(count_of(log, "Connection failed: "), 0) << log;
}

TEST_F(Link, RefusedHandshakesAreRetriedEverySecondAndSayWhy) {
    struct Case {
        const char* what;
        WsPeer::Options options;
        const char* why;  // in the log line of each failed attempt
    };
    auto raw = [](std::string answer) {
        WsPeer::Options o;
        o.raw_answer = std::move(answer);
        return o;
    };
    WsPeer::Options other_token;
    other_token.other_subprotocol = "other.v2";
    const Case cases[] = {
        {"503", raw("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n"), "(the machine answered 503)"},
        {"a wrong accept key",
         raw("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n"),
         "Connection failed: handshake: "},
        {"101 without Upgrade",
         raw("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: x\r\n\r\n"),
         "Connection failed: handshake: "},
        {"a subprotocol that was not offered", other_token, "the subprotocol \"other.v2\", which was not offered"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WsPeer peer(c.options);
        point_at(peer.port());
        StdoutCapture out;
        const auto started = std::chrono::steady_clock::now();
        start_ws_loop();
        // One attempt a second: the third within about two seconds of the first.
        EXPECT_TRUE(WsPeer::eventually([&] { return peer.tcp_connections() >= 3; }, test_time::slack_ms(4000)))
            << peer.tcp_connections();
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(stop_and_join_within(test_time::slack(1s))) << "a stop between attempts";
        const std::string log = out.text();
        EXPECT_GE(count_of(log, c.why), 2) << log;
        EXPECT_EQ(count_of(log, "Successfully connected"), 0) << log;
        std::printf("[ figure   ] %s: three attempts in %lld ms\n", c.what,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    }
}

TEST_F(Link, AnAttemptThatRunsOutOfDescriptorsIsRetriedAndTheLinkComesBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' own runtime opens files to describe what it checks;
    // without descriptors it reports its own failures.
    GTEST_SKIP() << "runs in the plain build only";
#endif
    WsPeer peer;
    point_at(unused_port());  // refused: an attempt every second
    StdoutCapture out;
    // Its thread, and the settings connection that thread keeps, exist before the
    // descriptors run out, so the attempts get as far as making their runtime.
    start_ws_loop();
    ASSERT_TRUE(wait_until([&] { return out.peek().find("Connection failed: ") != std::string::npos; }, 5000));
    // No descriptor left for the attempts' runtimes and sockets: the limit just
    // above the highest one in use, and every hole below it filled.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(highest + 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // The log is read through a descriptor opened before they run out.
    const int log_fd = ::open("/proc/self/fd/1", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(log_fd, 0);
    const auto log_says = [log_fd](const std::string& what) {
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = ::pread(log_fd, buf, sizeof buf, static_cast<off_t>(text.size()))) > 0;)
            text.append(buf, static_cast<std::size_t>(n));
        return text.find(what) != std::string::npos;
    };
    std::vector<int> fillers;
    for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) fillers.push_back(fd);
    // An attempt without descriptors fails and says so (one comes every second).
    const bool failed_for_descriptors = wait_until([&] { return log_says("Too many open files"); }, 10000);
    for (int fd : fillers) ::close(fd);
    ::close(log_fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(failed_for_descriptors) << "no attempt failed for want of descriptors";
    point_at(peer.port());
    EXPECT_TRUE(WsPeer::eventually([&] { return peer.open_connections() == 1; }, 5000)) << "the link comes back";
    ASSERT_TRUE(stop_and_join_within(5s));
    const std::string log = out.text();
    EXPECT_NE(log.find("Too many open files"), std::string::npos) << log;
}

TEST_F(Link, ConcurrentRestartsLeaveOneSupervisor) {
    WsPeer peer;
    point_at(peer.port());
    StdoutCapture out;
    start_ws_loop();
    ASSERT_TRUE(WsPeer::eventually([&] { return peer.open_connections() == 1; }, 5000));
    std::vector<std::thread> restarters;
    for (int i = 0; i < 4; ++i)
        restarters.emplace_back([this] {
            auto restarts = link.lock_ws_restarts();
            link.stop_ws_loop();
            link.join_ws_loop();
            link.start_ws_loop();
        });
    for (auto& t : restarters) t.join();
    // Each restart may or may not get to connect before the next one stops it; the last one does.
    ASSERT_TRUE(WsPeer::eventually([&] { return peer.connections() >= 2 && peer.open_connections() == 1; }, 10000));
    // A supervisor says "exiting." as it ends, and each restart waits for that
    // end before it starts the next: of the five started, one lives.
    EXPECT_EQ(5 - count_of(out.peek(), "exiting.\n"), 1) << "supervisors alive\n" << out.peek();
    ASSERT_TRUE(stop_and_join_within(5s));
    EXPECT_TRUE(WsPeer::eventually([&] { return peer.open_connections() == 0; }, 3000));
}

TEST_F(Link, TextMessagesAreHandledInOrderAndNothingIsReadMeanwhile) {
    WsPeer peer;
    point_at(peer.port());
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::vector<std::string> seen;
    link.set_text_handler([&](std::string text) {
        std::unique_lock lock(m);
        seen.push_back(text);
        cv.notify_all();
        if (seen.size() == 1) cv.wait(lock, [&] { return release; });
    });
    start_ws_loop();
    ASSERT_TRUE(WsPeer::eventually([&] { return peer.open_connections() == 1; }, 5000));
    const std::uint16_t link_end = link_end_to(peer.port());
    ASSERT_NE(link_end, 0) << "the link's connection to the peer";
    peer.send_text("first");
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return seen.size() == 1; }));
    }
    peer.send_text("second");
    peer.ping("held");
    // Both frames have arrived and wait unread in the link's socket while the
    // first message is being handled: the ping can't have been answered.
    const long waiting = frame_bytes("second") + frame_bytes("held");
    EXPECT_TRUE(wait_until([&] { return unread_at(link_end, peer.port()) == waiting; }, 5000))
        << "unread: " << unread_at(link_end, peer.port()) << " bytes, not " << waiting;
    EXPECT_TRUE(peer.pongs().empty()) << "a ping must wait while a message is being handled";
    {
        std::lock_guard lock(m);
        EXPECT_EQ(seen.size(), 1u);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(WsPeer::eventually([&] { return peer.pongs().size() == 1; }, 5000));
    std::lock_guard lock(m);
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
}

// The record the operator is shown, through the link's life: refused, a save
// to a machine that never answers the handshake, a save to one that does, an
// event, "Restart", and the machine going away. The watcher (the tray's
// tooltip) hears of changes, not of every retry.
TEST_F(Link, TheStatusRecordFollowsTheLinkThroughItsLife) {
    using State = LinkStatus::State;
    auto& board = link.status();
    std::mutex seen_mutex;
    std::vector<LinkStatus> seen;
    auto watch = board.watch([&](const LinkStatus& s) {
        std::lock_guard lock(seen_mutex);
        seen.push_back(s);
    });
    auto changes = [&] {
        std::lock_guard lock(seen_mutex);
        return seen.size();
    };
    auto eventually = [&](auto&& holds) { return WsPeer::eventually([&] { return holds(board.read()); }, 8000); };
    link.set_text_handler([](std::string) {});

    const std::uint16_t nobody = unused_port();
    const std::string refused_at = "127.0.0.1:" + std::to_string(nobody);
    point_at(nobody);
    start_ws_loop();
    ASSERT_TRUE(eventually([](const LinkStatus& s) { return s.state == State::not_connected; }));
    LinkStatus refused = board.read();
    EXPECT_EQ(refused.machine, refused_at);
    EXPECT_EQ(refused.reason, "connect: Connection refused");
    ASSERT_TRUE(refused.failed_at);
    // Two more failures alike: the failure's time moves on, the state's start and the watcher stay.
    const auto changes_then = changes();
    ASSERT_TRUE(eventually([&](const LinkStatus& s) { return s.failed_at > *refused.failed_at + 1500ms; }));
    EXPECT_EQ(board.read().since, refused.since);
    EXPECT_EQ(changes(), changes_then);

    {
        WsPeer silent(WsPeer::Options{.accept_handshake = false});
        ASSERT_TRUE(save_settings(parts.store, link, "test", Settings{"127.0.0.1", silent.port()}));
        ASSERT_TRUE(WsPeer::eventually([&] { return silent.tcp_connections() == 1; }, 5000));
        const LinkStatus waiting = board.read();
        EXPECT_EQ(waiting.state, State::connecting);
        EXPECT_EQ(waiting.machine, "127.0.0.1:" + std::to_string(silent.port()));
        EXPECT_EQ(waiting.reason, refused.reason) << "the last failure is kept";
    }

    std::optional<WsPeer> peer(std::in_place);
    const std::string peer_at = "127.0.0.1:" + std::to_string(peer->port());
    const auto saved_at = WallClock::now();
    ASSERT_TRUE(save_settings(parts.store, link, "test", Settings{"127.0.0.1", peer->port()}));
    ASSERT_TRUE(eventually([](const LinkStatus& s) { return s.state == State::connected; }));
    const LinkStatus connected = board.read();
    EXPECT_EQ(connected.machine, peer_at);
    EXPECT_GE(connected.since, saved_at);
    EXPECT_FALSE(connected.last_event);

    // Connected as the link sees it may come before the peer has taken the connection up.
    ASSERT_TRUE(WsPeer::eventually([&] { return peer->open_connections() == 1; }, test_time::slack_ms(5000)));
    peer->send_text(R"({"action":"hello"})");
    ASSERT_TRUE(eventually([](const LinkStatus& s) { return s.last_event.has_value(); }));
    EXPECT_GE(*board.read().last_event, connected.since);

    {
        auto restarts = link.lock_ws_restarts();  // as the tray's "Restart" does
        link.stop_ws_loop();
        link.join_ws_loop();
        link.start_ws_loop();
    }
    ASSERT_TRUE(eventually([&](const LinkStatus& s) { return s.state == State::connected && s.since > connected.since; }));
    // The peer counts the handshake once its answer is written, which the link may read first.
    EXPECT_TRUE(WsPeer::eventually([&] { return peer->connections() == 2; }, 5000)) << peer->connections();

    const auto before_gone = WallClock::now();
    peer.reset();  // the machine goes away: its connection and its listener
    ASSERT_TRUE(eventually([&](const LinkStatus& s) { return s.state == State::not_connected; }));
    const LinkStatus gone = board.read();
    EXPECT_EQ(gone.machine, peer_at);
    EXPECT_EQ(gone.reason, "connect: Connection refused");
    EXPECT_GE(gone.since, before_gone);

    watch.end();
    std::lock_guard lock(seen_mutex);
    std::vector<State> states;
    for (const auto& s : seen)
        if (states.empty() || states.back() != s.state) states.push_back(s.state);
    const std::vector<State> expected = {State::connecting, State::connected, State::connecting, State::connected,
                                         State::connecting, State::not_connected};
    ASSERT_GE(states.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.rbegin(), expected.rend(), states.rbegin())) << "the watcher heard every change";
}

// A status check's box waits for the operator, who may be away from the screen:
// the next event is read only after the OK, but a stop (a save, "Restart", the
// program's end) must not wait for it. The checks go to the peer's port, which
// speaks no HTTP, so each event's checks fail and put up a box.
TEST(LinkBox, AStopNeverWaitsForTheOperatorsOK) {
    WsPeer peer;
    TempFolder folder;
    SettingsStore store{folder.db()};
    MachineAccess machine{store};
    ASSERT_TRUE(store.create_settings_table() && store.insert_settings("test", Settings{"127.0.0.1", peer.port()}));

    struct Boxes {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::string> shown;
        int answered = 0;
        bool operator_away = true;  // no OK until the test gives it
    };
    auto boxes = std::make_shared<Boxes>();  // a box may outlive the link and this test's locals
    EventLink link{machine, [boxes](const std::string& text) {
                       std::unique_lock lock(boxes->m);
                       boxes->shown.push_back(text);
                       boxes->cv.notify_all();
                       boxes->cv.wait(lock, [&] { return !boxes->operator_away; });
                       ++boxes->answered;
                       boxes->cv.notify_all();
                       return true;
                   }};
    auto shown = [&](std::size_t n) {
        std::unique_lock lock(boxes->m);
        return boxes->cv.wait_for(lock, 15s, [&] { return boxes->shown.size() >= n; });
    };
    link.start_ws_loop();
    ASSERT_TRUE(WsPeer::eventually([&] { return peer.open_connections() == 1; }, 5000));
    const std::uint16_t link_end = link_end_to(peer.port());
    ASSERT_NE(link_end, 0) << "the link's connection to the peer";

    const std::string contact_end = R"({"action":"contact_end"})";
    peer.send_text(contact_end);
    ASSERT_TRUE(shown(1));
    peer.send_text(contact_end);
    // The second event has arrived and waits unread in the link's socket while the box is up.
    EXPECT_TRUE(wait_until([&] { return unread_at(link_end, peer.port()) == frame_bytes(contact_end); }, 5000))
        << "unread: " << unread_at(link_end, peer.port()) << " bytes";
    {
        std::lock_guard lock(boxes->m);
        EXPECT_EQ(boxes->shown.size(), 1u) << "the next event waits for the operator's OK";
        EXPECT_EQ(boxes->shown[0].rfind("error: ", 0), 0u) << boxes->shown[0];
    }

    // The box stays up; the stop goes through all the same.
    std::promise<void> stopped;
    std::thread stopper([&] {
        stop_link(link);
        stopped.set_value();
    });
    EXPECT_EQ(stopped.get_future().wait_for(test_time::slack(3s)), std::future_status::ready)
        << "the stop waited for the operator";
    {
        std::lock_guard lock(boxes->m);
        EXPECT_EQ(boxes->answered, 0);
        EXPECT_EQ(boxes->shown.size(), 1u) << "the stopped link handles no further event";
        boxes->operator_away = false;  // the OK, which an unmended stop is still waiting for
    }
    boxes->cv.notify_all();
    stopper.join();
    std::unique_lock lock(boxes->m);
    EXPECT_TRUE(boxes->cv.wait_for(lock, 5s, [&] { return boxes->answered == 1; }));
}

// Anything that escapes a connection's runtime (here a watcher of the machine's
// messages that throws, as an allocation that fails would) ends that
// connection as a failed attempt; nothing keeps leading to the runtime that
// went with it, so a stop before the next attempt is told that the Close could
// not be sent and ends at once (it once posted to the runtime that was gone).
TEST_F(Link, AThrowOutOfAConnectionsRuntimeLeavesNothingThatLeadsToIt) {
    WsPeer peer;
    point_at(peer.port());
    std::atomic<int> thrown{0};
    auto events = link.status().watch_events([&](std::string_view) {
        ++thrown;
        throw std::bad_alloc();
    });
    StdoutCapture out;
    start_ws_loop();
    ASSERT_TRUE(WsPeer::eventually([&] { return peer.open_connections() == 1; }, 5000));
    // The attempts after the failure are refused, so the newest sending end
    // stays the gone connection's however late the stop comes.
    point_at(unused_port());
    peer.send_text(R"({"action":"contact_end"})");
    ASSERT_TRUE(WsPeer::eventually([&] { return out.peek().find("Connection failed: the attempt failed: ") != std::string::npos; }, 5000))
        << out.text();
    events.end();
    ASSERT_TRUE(stop_and_join_within(5s));
    const std::string log = out.text();
    EXPECT_EQ(thrown.load(), 1);
    EXPECT_NE(log.find("send error: the connection's writer is gone (Close not sent)"), std::string::npos) << log;
    EXPECT_EQ(peer.connections(), 1) << log;
}

// The program's end takes the restart lock and leaves the link down for good:
// a restart that was joining the old link (a machine that never answers the
// close holds it the closing limit) starts nothing afterwards, and a later
// save is refused.
TEST_F(Link, AfterTheEndNothingStartsTheLinkAgain) {
    WsPeer deaf(WsPeer::Options{true, true, false});
    point_at(deaf.port());
    StdoutCapture out;
    start_ws_loop();
    ASSERT_TRUE(WsPeer::eventually([&] { return deaf.open_connections() == 1; }, 5000));
    auto restart = std::async(std::launch::async, [&] { return on_restart(link); });
    // "2.": the link was asked to stop, and the restart now waits for it to end.
    ASSERT_TRUE(WsPeer::eventually([&] { return out.peek().find("\n2.\n") != std::string::npos; }, 5000));
    link.end_for_good();
    ASSERT_EQ(restart.wait_for(15s), std::future_status::ready);
    EXPECT_TRUE(restart.get());
    EXPECT_TRUE(link.ending());
    EXPECT_FALSE(link.start_ws_loop());
    auto later = save_settings(parts.store, link, "127.0.0.1", Settings{"127.0.0.1", deaf.port()});
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().text, "not saved: the add-on is ending");
    // Every supervisor is joined by now: one started after the end would have said so.
    EXPECT_EQ(count_of(out.text(), "Connecting to "), 1) << out.text();
    EXPECT_EQ(deaf.tcp_connections(), 1) << "the machine saw a connection after the end";
}

// A save under way when the end comes holds the restart lock, and the end
// waits for it: once the end has returned nothing of the save is left to run,
// and the link it starts again stays down. The save is held in the store here,
// past the link's stop and join, by another program's write lock on the file.
TEST_F(Link, TheEndWaitsForASaveUnderWayAndTheLinkStaysDown) {
    WsPeer peer;
    point_at(peer.port());
    StdoutCapture out;
    start_ws_loop();
    ASSERT_TRUE(WsPeer::eventually([&] { return peer.open_connections() == 1; }, 5000));

    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(parts.folder.db().c_str(), &holder), SQLITE_OK);
    sqlite3_busy_timeout(holder, 5000);
    ASSERT_EQ(sqlite3_exec(holder, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
    auto save = std::async(std::launch::async, [&] {
        return save_settings(parts.store, link, "127.0.0.1", Settings{"127.0.0.1", peer.port()});
    });
    // The save's stop ended the supervisor: it is past its check of the end,
    // holds the restart lock and waits on the file.
    ASSERT_TRUE(WsPeer::eventually([&] { return count_of(out.peek(), "exiting.\n") == 1; }, 5000)) << out.peek();

    std::atomic<bool> released{false}, released_when_ended{false};
    auto end = std::async(std::launch::async, [&] {
        link.end_for_good();
        released_when_ended = released.load();
    });
    ASSERT_TRUE(WsPeer::eventually([&] { return link.ending(); }, 5000));
    released = true;
    sqlite3_exec(holder, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(holder);

    ASSERT_EQ(save.wait_for(test_time::slack(10s)), std::future_status::ready);
    const auto saved = save.get();
    EXPECT_TRUE(saved) << saved.error().text;
    ASSERT_EQ(end.wait_for(test_time::slack(10s)), std::future_status::ready);
    EXPECT_TRUE(released_when_ended.load()) << "the end returned while the save was under way";
    EXPECT_FALSE(link.start_ws_loop());
    EXPECT_EQ(count_of(out.text(), "Connecting to "), 1) << "the save started the link again";
    EXPECT_EQ(peer.connections(), 1);
}

// At a desktop session's end the system holds the session a few seconds: a
// machine that never answers the close costs the short limit, not the usual.
TEST_F(Link, AtASessionsEndTheCloseTakesTheShortLimit) {
    WsPeer deaf(WsPeer::Options{true, true, false});
    point_at(deaf.port());
    StdoutCapture out;
    start_ws_loop();
    ASSERT_TRUE(WsPeer::eventually([&] { return deaf.open_connections() == 1; }, 5000));
    const auto began = std::chrono::steady_clock::now();
    link.end_for_good(session_end_closing_limit);
    const auto took = std::chrono::steady_clock::now() - began;
    const std::string log = out.text();
    EXPECT_GE(took, session_end_closing_limit);
    EXPECT_LT(took, session_end_closing_limit + test_time::slack(1500ms)) << "the usual limit is " << closing_limit.count() << " ms";
    EXPECT_NE(log.find("Send Loop error: the machine took no close within 1 s; connection ended"), std::string::npos)
        << log;
}
