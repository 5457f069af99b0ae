#include "fake_machine.hpp"
#include "local_server.hpp"

#include "support/helpers.hpp"
#include "support/time_bounds.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// True when the server closes the connection within `ms`.
bool closed_within(int fd, int ms) {
    // Answer bytes are read and dropped until recv gives 0 or an error, so a reply sent before the
    // close isn't mistaken for one. The 50 ms poll keeps the deadline in force on a silent
    // connection.
    pollfd p{fd, POLLIN, 0};
    char buf[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (::poll(&p, 1, 50) > 0) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return true;
        }
    }
    return false;
}

void expect_no_cache(const RawResponse& r, const std::string& what) {
    EXPECT_EQ(r.header("Expires"), "0") << what;
    EXPECT_EQ(r.header("Cache-Control"), "no-cache, no-store, must-revalidate") << what;
    // A header sent twice fails here even when its value is right.
    EXPECT_EQ(r.count("Expires"), 1) << what;
    EXPECT_EQ(r.count("Cache-Control"), 1) << what;
}

// No page of another origin may frame the answer, by either of the two headers
// browsers read for it.
void expect_no_framing(const RawResponse& r, const std::string& what) {
    EXPECT_EQ(r.header("Content-Security-Policy"), "frame-ancestors 'self'") << what;
    EXPECT_EQ(r.header("X-Frame-Options"), "SAMEORIGIN") << what;
    EXPECT_EQ(r.count("Content-Security-Policy"), 1) << what;
    EXPECT_EQ(r.count("X-Frame-Options"), 1) << what;
}

}  // namespace

TEST(Server, EveryStatusCarriesTheNoCacheHeadersAndForbidsFraming) {
    FakeMachine machine;
    LocalServer server;
    server.point_at("127.0.0.1", machine.port());
    const std::string big_head(70 * 1024, 'a');
    struct Case {
        std::string raw;
        int status;
        int wait_ms = 5000;
    };
    const Case cases[] = {
        {http_get_request("/api/v3/json/query/machine_info"), 200},
        {http_get_request("/nosuch.js"), 404},
        {"PUT /settings HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n", 404},
        {"DELETE /api/v3/x HTTP/1.1\r\nHost: localhost\r\n\r\n", 404},
        {"POST /api/v3/x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1\r\n\r\n\xff", 500},
        {"GET /x HTTP/1.1\r\nHost: localhost\r\nX-Big: " + big_head + "\r\n\r\n", 431},
        {"POST /api/x HTTP/1.1\r\nHost: localhost\r\nContent-Length: 99999999\r\n\r\n", 413},
        {"GARBAGE\r\n\r\n", 400},
        {"GET /x HTTP/1.1\r\nHost: localhost\r\nContent-Length: nope\r\n\r\n", 400},
        // the pages themselves, and each kind of answer the routes make
        {http_get_request("/"), 303},
        {http_get_request("/index.html"), 200},
        {http_get_request("/config.html", "Accept-Language: zh-CN\r\n"), 200},
        {http_get_request("/settings"), 200},
        {form_post("bot_host=x&bot_port=0"), 422},
        {http_get_request("/settings", "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: iframe\r\n"), 403},
        {http_get_request("/status"), 200},
        {"HEAD /index.html HTTP/1.1\r\nHost: localhost\r\n\r\n", 200},
        // the push channel's handshake: no length, so read until the wait is over
        {"GET /live HTTP/1.1\r\nHost: localhost:8082\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
         101, test_time::slack_ms(1000)},
    };
    for (const auto& c : cases) {
        const std::string what = c.raw.substr(0, 40);
        RawResponse r = http_raw(server.port(), c.raw, c.wait_ms, c.raw.starts_with("HEAD "));
        EXPECT_EQ(r.status, c.status) << what;
        if (c.status != 101) expect_no_cache(r, what);
        expect_no_framing(r, what);
    }
}

TEST(Server, BadRequestsCloseTheConnection) {
    LocalServer server;
    // The first element is spelled as std::string because a braced list in a range-for needs one
    // common type.
    for (const std::string& raw : {std::string("GARBAGE\r\n\r\n"),
                                  "GET /x HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n"}) {
        int fd = connect_local(server.port());
        ASSERT_GE(fd, 0);
        ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
        // The test keeps its own end open, so the end of the stream has to come from the server.
        EXPECT_TRUE(closed_within(fd, 3000));
        ::close(fd);
    }
}

TEST(Server, KeepsAConnectionForSeveralRequestsAndClosesItWhenIdle) {
    ServerLimits limits;
    // One idle second fits well inside the 3 s that the read loop below allows.
    limits.keep_alive = std::chrono::seconds(1);
    LocalServer server(limits);
    int fd = connect_local(server.port());
    ASSERT_GE(fd, 0);
    // Both requests leave in one send, without waiting for the first answer.
    const std::string two = http_get_request("/a") + http_get_request("/b");
    ::send(fd, two.data(), two.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[8192];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    bool closed = false;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            closed = true;
            break;
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    int answers = 0;
    // Restarting at `at + 1` steps past the status line just found, so each answer counts once.
    for (auto at = got.find("HTTP/1.1 404"); at != std::string::npos; at = got.find("HTTP/1.1 404", at + 1)) ++answers;
    EXPECT_EQ(answers, 2);
    EXPECT_TRUE(closed) << "an idle kept connection must be closed";
}

TEST(Server, HeadIsAnsweredByGetRoutesWithoutBody) {
    FakeMachine machine;
    machine.answer_with(FakeMachine::http_answer(200, "text/plain", "0123456789"));
    LocalServer server;
    server.point_at("127.0.0.1", machine.port());
    RawResponse r = http_raw(server.port(), "HEAD /api/v3/json/query/help_about HTTP/1.1\r\nHost: localhost\r\n\r\n", 5000, true);
    EXPECT_EQ(r.status, 200);
    // The length of "0123456789", the body a GET would have carried.
    EXPECT_EQ(r.header("Content-Length"), "10");
    EXPECT_EQ(r.body, "");
    ASSERT_TRUE(machine.wait_for_requests(1, 2000));
    // rfind with position 0 tests for a prefix: the machine is asked with GET although the client
    // sent HEAD.
    EXPECT_EQ(machine.requests()[0].rfind("GET /api/v3/json/query/help_about HTTP/1.1\r\n", 0), 0u);
}

TEST(Server, ASecondServerOnTheSamePortFailsToStart) {
    // Port 0 lets the system pick a free port; `first` must stay alive so that port is still taken
    // below.
    auto first = HttpServer::listen("127.0.0.1", 0, 1);
    ASSERT_TRUE(first);
    auto second = HttpServer::listen("127.0.0.1", (*first)->port(), 1);
    EXPECT_FALSE(second);
}

namespace {

// Another program's listening socket on [::1]:`port` (0: any free port); -1
// when the system has no IPv6 loopback.
int hold_ipv6_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    at.sin6_port = htons(port);
    at.sin6_addr = in6addr_loopback;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t port_of(int fd) {
    sockaddr_in6 at{};
    socklen_t length = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
    return ntohs(at.sin6_port);
}

// Holds 127.0.0.1:`port` until closed (-1 when it is taken): bound and not
// listening, with SO_REUSEADDR, so that a listener with that option (the
// server's) may still bind it and listen, while a bind without it, or a
// connection's own port, can't take it meanwhile.
int hold_ipv4_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// Browsers ask for "localhost" at ::1 first: a port another program holds
// there is a taken port, as on IPv4, and the server serves nowhere.
TEST(Server, APortTakenOnIPv6LoopbackStopsTheServerAsATakenIPv4PortDoes) {
    // A port another program holds on [::1] only, free on 127.0.0.1.
    int other = -1;
    int held = -1;  // the same port on 127.0.0.1, kept free for the server until it has tried
    std::uint16_t port = 0;
    for (int tries = 0; tries < 20 && port == 0; ++tries) {
        other = hold_ipv6_loopback(0);
        if (other < 0) GTEST_SKIP() << "no IPv6 loopback on this system";
        held = hold_ipv4_loopback(port_of(other));
        if (held >= 0) {
            port = port_of(other);
        } else {
            ::close(other);
        }
    }
    ASSERT_NE(port, 0) << "no port free on 127.0.0.1 beside one on [::1]";

    // What the server uses stays with its thread, which may outlive the test.
    struct Surroundings {
        StoreAndLink parts;
        std::mutex mutex;
        std::vector<std::string> told;
        ServerContext context{parts.machine, parts.link, ProgramFacts{"t", "v"}, [this](const std::string& text) {
                                  std::lock_guard lock(mutex);
                                  told.push_back(text);
                              }};
    };
    auto around = std::make_shared<Surroundings>();
    auto returned = std::make_shared<std::promise<void>>();
    auto done = returned->get_future();
    // On a thread of its own, so that a server that serves on fails the test instead of stalling it.
    std::thread([around, returned, port] {
        serve_local(around->context, "127.0.0.1", port);
        returned->set_value();
    }).detach();
    ASSERT_EQ(done.wait_for(test_time::slack(std::chrono::seconds(5))), std::future_status::ready)
        << "it serves although [::1]:" << port << " is another program's";
    {
        std::lock_guard lock(around->mutex);
        EXPECT_EQ(around->told,
                  std::vector<std::string>{"error: server: bind [::1]:" + std::to_string(port) + ": Address already in use"});
    }
    const int fd = connect_local(port);
    EXPECT_LT(fd, 0) << "nothing listens on 127.0.0.1 either";
    if (fd >= 0) ::close(fd);
    ::close(held);
    ::close(other);
}
