// Clients that send large bodies, announce bodies that never come, stop
// sending half-way or connect and stall by the thousand: each stays within its
// budget and its limits, and a new client is still served.
#include "fake_machine.hpp"
#include "fault_bounds.hpp"
#include "local_server.hpp"
#include "support/helpers.hpp"
#include "ws_peer.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace fault_bounds;

// ---- Large request bodies -------------------------------------------------

namespace {

// Uploads `body` as a client that waits for the go-ahead would; the body is
// sent from the caller's buffer, never copied. Returns the final status (0 when
// none came).
int upload(std::uint16_t port, const std::string& body) {
    int fd = connect_local(port);
    if (fd < 0) return 0;
    const std::string head = "POST /nosuch HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[4096];
    auto read_head = [&] {
        got.clear();
        while (got.find("\r\n\r\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 30000) <= 0) return false;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    };
    int status = 0;
    if (read_head() && got.rfind("HTTP/1.1 100", 0) == 0) {
        got.erase(0, got.find("\r\n\r\n") + 4);
        for (std::size_t at = 0; at < body.size();) {
            ssize_t n = ::send(fd, body.data() + at, body.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        if (got.find("\r\n\r\n") != std::string::npos || read_head()) status = std::stoi(got.substr(9, 3));
    } else if (got.size() > 12) {
        status = std::stoi(got.substr(9, 3));
    }
    ::close(fd);
    return status;
}

}  // namespace

TEST(FaultClients, LargeBodiesStayWithinTheirBudgetAndTheirMemoryIsGivenBack) {
    const ServerLimits limits;
    LocalServer server(limits);
    const std::string body(limits.body_bytes - 1, 'a');
    PeakGrowth memory;
    const long base_kib = status_kib("VmRSS:");

    // Twenty whole 16 MiB uploads at once.
    std::vector<std::future<int>> uploads;
    for (int i = 0; i < 20; ++i)
        uploads.push_back(std::async(std::launch::async, [&] { return upload(server.port(), body); }));
    int taken = 0, refused = 0;
    for (auto& u : uploads) {
        const int status = u.get();
        EXPECT_TRUE(status == 404 || status == 503) << status;
        taken += status == 404;
        refused += status == 503;
    }
    std::printf("[ figure   ] 20 uploads of 16 MiB at once: %d taken, %d refused with 503\n", taken, refused);
    EXPECT_GT(taken, 0);
    EXPECT_GT(refused, 0) << "more than the budget at once";

    // Forty uploads that announce 16 MiB, send one and stall.
    const std::string head = "POST /nosuch HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    std::vector<int> stalled;
    for (int i = 0; i < 40; ++i) {
        int fd = connect_local(server.port());
        ASSERT_GE(fd, 0);
        ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
        ::send(fd, body.data(), mib, MSG_NOSIGNAL);
        stalled.push_back(fd);
    }
    EXPECT_EQ(http_raw(server.port(), http_get_request("/index.html")).status, 200) << "pages answer meanwhile";
    memory.expect_below(100, "twenty whole and forty stalled uploads of 16 MiB");
    for (int fd : stalled) ::close(fd);

    // Once they are gone, so is their memory.
    EXPECT_TRUE(wait_until([&] { return upload(server.port(), body) == 404; }, 5000)) << "the budget is whole again";
    // The last body may still be on its way out when its answer arrives.
    auto kept_mib = [&] { return static_cast<double>(status_kib("VmRSS:") - base_kib) / 1024.0; };
    const bool given_back = wait_until([&] { return kept_mib() < 24.0; }, 3000);
    std::printf("[ figure   ] resident memory kept afterwards: %.1f MiB\n", kept_mib());
    if (memory.bound_applies()) {
        EXPECT_TRUE(given_back);
    }
}

namespace {

// The head of the first answer on `fd` ("" when none came within `ms`).
std::string first_head(int fd, int ms) {
    std::string got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (got.find("\r\n\r\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return "";
        char buf[512];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return "";
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got.substr(0, got.find("\r\n\r\n") + 4);
}

// True when the server ends the connection within `limit`; what it sends meanwhile is dropped.
bool ended_within(int fd, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    char buf[4096];
    while (Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) return true;
    }
    return false;
}

}  // namespace

TEST(FaultClients, AnnouncedBodiesCostNothingUntilTheirBytesArrive) {
    FakeMachine machine;
    machine.answer_with(FakeMachine::http_answer(200, "application/json", "{}"));
    const ServerLimits limits;
    LocalServer server(limits);
    server.point_at("127.0.0.1", machine.port());
    const std::string announced = std::to_string(limits.body_bytes);
    // Heads that announce the largest body and send nothing more: some for a
    // host the gate refuses, some that pass it, and as many as the whole budget
    // would hold that wait for the go-ahead, get it and then send nothing.
    struct Kind {
        const char* what;
        const char* host;
        bool go_ahead;
        std::size_t count;
        const char* first_answer;  // null: none expected before the body
    };
    const Kind kinds[] = {
        {"refused by the gate", "a", false, 8, "HTTP/1.1 403"},
        {"passes the gate", "localhost", false, 8, nullptr},
        {"waits for the go-ahead", "localhost", true, limits.bodies_total / limits.body_bytes, "HTTP/1.1 100"},
    };
    std::vector<int> idle;
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        for (std::size_t i = 0; i < kind.count; ++i) {
            int fd = connect_local(server.port());
            ASSERT_GE(fd, 0);
            idle.push_back(fd);
            const std::string head = std::string("POST /settings HTTP/1.1\r\nHost: ") + kind.host +
                                     "\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
                                     (kind.go_ahead ? "Expect: 100-continue\r\n" : "") +
                                     "Content-Length: " + announced + "\r\n\r\n";
            ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
            // A refused head is answered before its body: it never held anything.
            if (kind.first_answer) {
                EXPECT_EQ(first_head(fd, 5000).substr(0, 12), kind.first_answer);
            }
        }
    }

    RawResponse call = http_raw(server.port(), "POST /api/v3/json/other/options_s HTTP/1.1\r\nHost: localhost\r\n"
                                               "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(call.status, 200) << "an /api/ POST while twenty uploads were announced";
    RawResponse save = http_raw(server.port(), form_post("bot_host=127.0.0.1&bot_port=" + std::to_string(machine.port())), 15000);
    EXPECT_EQ(save.status, 303) << "a save while twenty uploads were announced";
    for (int fd : idle) ::close(fd);
    stop_link(server.link());
}

TEST(FaultClients, AnUploadThatStopsSendingIsEndedAfterItsIdleLimit) {
    ServerLimits limits;  // shorter than the default, for the test's time; the transfer limit stays far off
    limits.body_idle = 2s;
    LocalServer server(limits);
    const std::size_t length = 1000;
    auto head = [&](bool go_ahead) {
        return "POST /nosuch HTTP/1.1\r\nHost: localhost\r\n" + std::string(go_ahead ? "Expect: 100-continue\r\n" : "") +
               "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    struct Case {
        const char* what;
        bool go_ahead;
        std::size_t sent;  // of the body, before it stops
    };
    const Case cases[] = {
        {"gets the go-ahead and sends nothing", true, 0},
        {"gets the go-ahead and sends part", true, length / 2},
        {"sends part with its head", false, length / 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = connect_local(server.port());
        ASSERT_GE(fd, 0);
        const std::string first = head(c.go_ahead);
        ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
        if (c.go_ahead) {
            EXPECT_EQ(first_head(fd, 5000).substr(0, 12), "HTTP/1.1 100");
        }
        const std::string part(c.sent, 'a');
        if (!part.empty()) ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
        const auto stopped = Clock::now();
        const bool ended = ended_within(fd, limits.body_idle + test_time::slack(2s));
        const auto took = Clock::now() - stopped;
        EXPECT_TRUE(ended) << "still open after " << ms_of(took) << " ms";
        if (ended) {
            EXPECT_GT(took, limits.body_idle / 2) << "ended before its limit";
            std::printf("[ figure   ] an upload that %s was ended after %lld ms\n", c.what, ms_of(took));
        }
        ::close(fd);
    }

    // One that sends a byte at a time, longer in all than the idle limit but
    // never idle for it, is read to its end and answered.
    int fd = connect_local(server.port());
    ASSERT_GE(fd, 0);
    const std::string first = head(false) + std::string(length - 10, 'a');
    ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
    const auto began = Clock::now();
    for (int i = 0; i < 10; ++i) {
        // The pace of the drip, not a wait for the server.
        std::this_thread::sleep_for(std::chrono::milliseconds(limits.body_idle) / 5);
        ::send(fd, "a", 1, MSG_NOSIGNAL);
    }
    EXPECT_GT(Clock::now() - began, limits.body_idle) << "longer in all than the idle limit";
    EXPECT_EQ(first_head(fd, 5000).substr(0, 12), "HTTP/1.1 404");
    ::close(fd);
}

// The idle limit of a server that is given none, as the program's is: a body
// that brings no byte for 10 s ends its connection, and not sooner.
TEST(FaultClients, AnUploadThatStopsSendingIsEndedAfterTheDefaultTenSeconds) {
    constexpr auto promised = 10s;
    LocalServer server;
    const int fd = connect_local(server.port());
    ASSERT_GE(fd, 0);
    const std::string part = "POST /nosuch HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000\r\n\r\n" +
                             std::string(500, 'a');
    ::send(fd, part.data(), part.size(), MSG_NOSIGNAL);
    const auto stopped = Clock::now();
    const bool ended = ended_within(fd, promised + test_time::slack(2s));
    const auto took = Clock::now() - stopped;
    ::close(fd);
    ASSERT_TRUE(ended) << "still open after " << ms_of(took) << " ms";
    // The server's limit runs from its read, which comes after the send.
    EXPECT_GT(took, promised - 100ms) << "ended after " << ms_of(took) << " ms";
    std::printf("[ figure   ] an upload that stopped was ended after %lld ms\n", ms_of(took));
}

// ---- Clients that connect and stall --------------------------------------

TEST(FaultClients, AThousandStalledClientsNeitherLockOutANewOneNorStayForever) {
    rlimit files{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < 2200)
        GTEST_SKIP() << "needs 2 descriptors per client, the limit is " << files.rlim_cur;

    ServerLimits limits;  // shorter than the defaults, for the test's time; the mechanism is the same
    limits.keep_alive = 3s;
    limits.transfer = 3s;
    LocalServer server(limits);

    enum Stall { silent, partial_line, drip_head, stalled_body, kinds };
    const char* names[kinds] = {"silent", "partial request line", "head a byte at a time", "body never sent"};
    const std::string opening[kinds] = {
        "", "GET /index.ht", "GET /index.html HTTP/1.1\r\nHost: localhost\r\nX-Drip: ",
        "POST /api/v3/x HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{"};
    struct Client {
        int fd;
        Stall kind;
        bool closed = false;
    };
    std::vector<Client> clients;
    for (int i = 0; i < 1000; ++i) {
        const Stall kind = static_cast<Stall>(i % kinds);
        int fd = connect_local(server.port());
        ASSERT_GE(fd, 0) << "client " << i;
        if (!opening[kind].empty()) ::send(fd, opening[kind].data(), opening[kind].size(), MSG_NOSIGNAL);
        clients.push_back({fd, kind});
    }
    const auto all_open = Clock::now();
    std::atomic<bool> dripping{true};
    std::thread drip([&] {
        while (dripping) {
            for (const auto& c : clients)
                if (c.kind == drip_head) ::send(c.fd, "a", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(200ms);
        }
    });

    const auto asked = Clock::now();
    // The same bound as a page needs beside one broken answer, with the sanitizers' slowdown on top.
    RawResponse page = http_raw(server.port(), http_get_request("/index.html"), test_time::slack_ms(2000));
    const auto page_took = Clock::now() - asked;
    EXPECT_EQ(page.status, 200);
    EXPECT_LT(page_took, test_time::slack(2s));
    std::printf("[ figure   ] 1000 stalled clients: a new one served in %lld ms\n", ms_of(page_took));

    // The server ends every stalled client by its own limits, the dripping ones included.
    int open = static_cast<int>(clients.size());
    const auto deadline = all_open + limits.transfer + test_time::slack(3s);
    while (open > 0 && Clock::now() < deadline) {
        std::vector<pollfd> polls;
        std::vector<Client*> owners;
        for (auto& c : clients)
            if (!c.closed) {
                polls.push_back({c.fd, POLLIN, 0});
                owners.push_back(&c);
            }
        if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
        for (std::size_t i = 0; i < polls.size(); ++i) {
            if (!polls[i].revents) continue;
            char buf[4096];
            if (::recv(polls[i].fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) {
                owners[i]->closed = true;
                --open;
            }
        }
    }
    const auto last_closed = Clock::now() - all_open;
    dripping = false;
    drip.join();
    int still_open[kinds] = {};
    for (const auto& c : clients) {
        if (!c.closed) ++still_open[c.kind];
        ::close(c.fd);
    }
    for (int k = 0; k < kinds; ++k) EXPECT_EQ(still_open[k], 0) << names[k];
    std::printf("[ figure   ] stalled clients all closed %lld ms after they were opened\n", ms_of(last_closed));
    EXPECT_EQ(http_raw(server.port(), http_get_request("/index.html"), 2000).status, 200);
}
