// Hostile and broken surroundings: a machine that answers badly, a WebSocket
// peer that misbehaves, clients that connect and stall, a database that is
// locked or damaged by someone else. The add-on must answer, stay within
// bounded memory and time, and go on serving.
#include "fake_machine.hpp"
#include "local_server.hpp"
#include "support/stdout_capture.hpp"
#include "support/helpers.hpp"
#include "silent_host.hpp"
#include "support/time_bounds.hpp"
#include "ws_peer.hpp"

#include "common/text.hpp"
#include "machine/http/client.hpp"
#include "machine/link/ws_link.hpp"
#include "shell/shell.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

constexpr std::uint64_t mib = 1024 * 1024;

long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

// Peak resident memory of this process (the server runs in it) since
// construction, above the resident set at that moment.
class PeakGrowth {
public:
    PeakGrowth() {
        ::malloc_trim(0);  // freed heap memory, still resident, would hide new use
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5" << std::flush;  // VmHWM := VmRSS
        exact_ = static_cast<bool>(reset);
        base_kib_ = status_kib("VmRSS:");
    }
    double grown_mib() const { return static_cast<double>(status_kib("VmHWM:") - base_kib_) / 1024.0; }

    // Sanitizers keep freed memory in quarantine and add shadow memory, so their
    // resident figures say nothing about the add-on's own: bounds are checked in
    // the plain build only (and where the kernel lets the peak be reset).
    bool bound_applies() const { return !sanitized && exact_; }

    void expect_below(double bound_mib, const std::string& what) const {
        const double grown = grown_mib();
        std::printf("[ figure   ] %s: peak resident growth %.1f MiB\n", what.c_str(), grown);
        if (bound_applies()) {
            EXPECT_LT(grown, bound_mib) << what;
        }
    }

private:
    bool exact_ = false;
    long base_kib_ = 0;
};

long long ms_of(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// How long `f` takes, run on a thread of its own, so that a hang fails the
// test after `give_up` instead of stalling the suite.
template <class F>
Clock::duration time_of(F f, Clock::duration give_up = 30s) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    const auto start = Clock::now();
    std::thread([f, done] {
        f();
        done->set_value();
    }).detach();
    if (finished.wait_for(give_up) != std::future_status::ready) {
        ADD_FAILURE() << "still running after " << ms_of(give_up) << " ms";
        return give_up;
    }
    return Clock::now() - start;
}

std::string api_post(const std::string& body) {
    return "POST /api/v3/x HTTP/1.1\r\nHost: localhost:8082\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Restart and stop must finish within this, whatever the machine does: the
// slowest legitimate wait is the 5 s closing limit of one connection; the
// margin above it grows with the sanitizers' slowdown.
constexpr auto link_bound = 5s + test_time::slack(3s);

}  // namespace

// ---- The machine answers the pass-through badly --------------------------

TEST(FaultPassThrough, EachBrokenAnswerIs500InBoundedTimeAndMemoryWhileOtherPagesAnswer) {
    FakeMachine machine;
    LocalServer server;
    server.point_at("127.0.0.1", machine.port());
    const std::uint64_t hundred_mb = 100 * mib;
    struct Fault {
        const char* name;
        std::string head;
        std::uint64_t filler;
        int pause_ms;  // before the machine closes; the other pages are asked meanwhile
        std::string pattern = "x";  // of the filler
    };
    const Fault faults[] = {
        {"closes mid-answer", "HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n", 1000000, 500},
        {"100 MB announced", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(hundred_mb) + "\r\n\r\n",
         hundred_mb, 0},
        {"100 MB until close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", hundred_mb, 0},
        {"100 MB in chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", hundred_mb, 0},
        {"not HTTP", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), 1000000, 500},
        {"endless head", "HTTP/1.1 200 OK\r\nX-Fill: ", 10 * mib, 0},
        // Last: before it was bounded, it held a worker thread for good.
        {"endless 100 Continue", "", FakeMachine::endless, 0, "HTTP/1.1 100 Continue\r\n\r\n"},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        machine.stream_answer(f.head, f.filler, f.pause_ms, f.pattern);
        const auto seen = machine.requests().size();
        PeakGrowth memory;
        const auto start = Clock::now();
        auto call = std::async(std::launch::async, [&] {
            return http_raw(server.port(), http_get_request("/api/v3/json/query/machine_info"), 30000);
        });
        ASSERT_TRUE(machine.wait_for_requests(seen + 1, 5000));
        // Meanwhile means within a bound far above a page's few milliseconds, with
        // the sanitizers' slowdown on top (test_time::slack). Connections go to the
        // workers in turn: one page on each, the call's own among them.
        Clock::duration page_took{};
        for (unsigned i = 0; i < LocalServer::workers; ++i) {
            const auto page_start = Clock::now();
            RawResponse page = http_raw(server.port(), http_get_request("/index.html"), test_time::slack_ms(2000));
            page_took = std::max(page_took, Clock::now() - page_start);
            EXPECT_EQ(page.status, 200) << "the dashboard meanwhile, page " << i;
        }
        EXPECT_LT(page_took, test_time::slack(2s));
        RawResponse r = call.get();
        const auto took = Clock::now() - start;
        EXPECT_EQ(r.status, 500);
        EXPECT_LT(took, test_time::slack(10s));  // (the call itself gives up after 30 s)
        std::printf("[ figure   ] %s: 500 after %lld ms, the pages meanwhile in %lld ms at most\n", f.name, ms_of(took),
                    ms_of(page_took));
        // One answer may take up to the 64 MiB cap; 80 leaves room for the rest of
        // the process and is below what a body grown by doubling took (82-125 MiB).
        memory.expect_below(80, f.name);

        machine.answer_with(FakeMachine::http_answer(200, "application/json", "{}"));
        machine.set_mode(FakeMachine::Mode::answer);
        EXPECT_EQ(http_raw(server.port(), http_get_request("/api/v3/x")).status, 200) << "the next call";
    }
}

TEST(FaultPassThrough, TheTimeLimitHoldsWhileInterimAnswersKeepArriving) {
    std::future<Result<MachineResponse>> call;  // declared first, so the machine goes first and ends a call that hangs
    FakeMachine machine;
    machine.stream_answer("", FakeMachine::endless, 0, "HTTP/1.1 100 Continue\r\n\r\n");
    ExchangeLimits limits = test_exchange_limits();
    limits.interim_answers = ~std::size_t{0};  // no count to end it: only the time limit can
    limits.whole = 1s;
    MachineRequest request;
    request.to = {"127.0.0.1", machine.port(), "/api/v3/x"};
    request.headers.emplace_back("Host", request.to.host_header());
    const auto start = Clock::now();
    call = std::async(std::launch::async, [request, limits] { return exchange_blocking(request, limits); });
    // The limits are checked four times a second; the rest is room for the sanitizers' slowdown.
    const auto bound = limits.whole + test_time::slack(2s);
    ASSERT_EQ(call.wait_for(bound), std::future_status::ready) << "still reading after " << ms_of(bound) << " ms";
    const auto took = Clock::now() - start;
    const auto outcome = call.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, "receive: the machine did not answer in time");
    std::printf("[ figure   ] endless interim answers: the call ended after %lld ms\n", ms_of(took));
}

namespace {

// The process's open sockets (the test's, the server's and the machine's: they
// all run here). Other descriptors come and go on their own: SQLite keeps those
// of closed connections while another one in the process holds a lock.
int open_sockets() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        n += std::filesystem::read_symlink(entry.path(), ec).string().rfind("socket:", 0) == 0;
    }
    return n;
}

}  // namespace

TEST(FaultPassThrough, CallsWhoseBrowsersLeftAreStoppedAndTheirDescriptorsFreed) {
    FakeMachine machine;
    machine.set_mode(FakeMachine::Mode::hang);  // never answers: only the 60 s limit would end a call
    LocalServer server;
    server.point_at("127.0.0.1", machine.port());
    const int before = open_sockets();  // the two listeners

    constexpr int calls = 40;
    int busy = 0;
    bool freed = false;
    Clock::duration took{};
    std::string log;
    {
        StdoutCapture out;
        std::vector<int> browsers;
        for (int i = 0; i < calls; ++i) {
            const int fd = connect_local(server.port());
            if (fd < 0) break;
            const std::string ask = i % 2 ? api_post("{}") : http_get_request("/api/v3/x");
            ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
            browsers.push_back(fd);
        }
        const bool all_asked = machine.wait_for_requests(calls, test_time::slack_ms(10000));
        busy = open_sockets();
        const auto closed_at = Clock::now();
        for (int fd : browsers) ::close(fd);
        if (all_asked) freed = wait_until([&] { return open_sockets() <= before; }, test_time::slack_ms(5000));
        took = Clock::now() - closed_at;
        // A call's line comes from its completion, which may run just after its socket is closed.
        wait_until([&] { return count_of(out.peek(), "the call was abandoned\n") >= calls; },
                   test_time::slack_ms(2000));
        log = out.text();
    }
    ASSERT_EQ(machine.requests().size(), static_cast<std::size_t>(calls)) << "every call reached the machine";
    // The browser's end and the server's, and the server's connection to the machine and the machine's end.
    EXPECT_GE(busy, before + 4 * calls);
    EXPECT_TRUE(freed) << open_sockets() << " open " << ms_of(took) << " ms after the browsers left, " << before
                       << " before the calls";
    std::printf("[ figure   ] %d abandoned calls: %d sockets open, %d before, %d %lld ms after they left\n", calls,
                busy, before, open_sockets(), ms_of(took));
    EXPECT_EQ(machine.connections(), calls) << "one connection each, none tried again";
    EXPECT_EQ(http_raw(server.port(), http_get_request("/index.html")).status, 200);
    // One line each says so, and nothing else is said of them.
    EXPECT_EQ(count_of(log, "the call was abandoned\n"), calls) << log.substr(0, 3000);
    EXPECT_EQ(count_of(log, "proxy error"), 0) << log.substr(0, 3000);
}

namespace {

struct Drained {
    int status = 0;
    std::uint64_t body_bytes = 0;
};

// Asks for `target` and reads the answer, dropping its body as it comes: the
// test itself holds none of it, so the process's memory is the server's.
Drained drain(std::uint16_t port, const std::string& target) {
    Drained out;
    const int fd = connect_local(port);
    if (fd < 0) return out;
    const std::string ask = http_get_request(target);
    ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
    std::string head;
    std::uint64_t length = 0;
    bool in_body = false;
    char buf[65536];
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline && (!in_body || out.body_bytes < length)) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        if (in_body) {
            out.body_bytes += static_cast<std::uint64_t>(n);
            continue;
        }
        head.append(buf, static_cast<std::size_t>(n));
        const auto end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        in_body = true;
        out.body_bytes = head.size() - end - 4;
        head.resize(end + 2);
        if (head.rfind("HTTP/1.1 ", 0) == 0) out.status = std::stoi(head.substr(9, 3));
        const auto cl = to_lower(head).find("\r\ncontent-length:");
        if (cl != std::string::npos) length = std::stoull(head.substr(cl + 17));
    }
    ::close(fd);
    return out;
}

}  // namespace

// The server's own total: the answers that announce more than it has left are
// refused at their head, before a byte of them is kept.
TEST(FaultPassThrough, AnswersBeyondTheServersTotalAre503) {
    FakeMachine machine;
    LocalServer server;
    server.point_at("127.0.0.1", machine.port());
    const std::uint64_t size = 48 * mib;
    constexpr int calls = 8;
    // Each one stops after its first byte, and its connection ends after the
    // pause: the calls the total took fail then, the others at once.
    machine.stream_answer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n", 2,
                          test_time::slack_ms(1500));
    std::vector<std::future<RawResponse>> answers;
    for (int i = 0; i < calls; ++i)
        answers.push_back(std::async(std::launch::async, [&] {
            return http_raw(server.port(), http_get_request("/api/v3/big"), test_time::slack_ms(10000));
        }));
    int taken = 0, refused = 0;
    for (auto& a : answers) {
        const RawResponse answer = a.get();
        const int status = answer.status;
        EXPECT_TRUE(status == 500 || status == 503) << status;
        // Each local failure names its kind, the pages' only way to tell them apart.
        EXPECT_EQ(answer.header("X-Failure-Kind"), status == 503 ? "too_many_answers" : "connection_broken") << status;
        taken += status == 500;
        refused += status == 503;
    }
    EXPECT_EQ(taken, static_cast<int>(answers_held_total / size));
    EXPECT_EQ(refused, calls - taken);
}

TEST(FaultPassThrough, LargeAnswersAtOnceStayWithinTheirTotalAndTheRestAre503) {
    FakeMachine machine;
    constexpr std::uint64_t total = 64 * mib;  // the server's own is larger; the mechanism is the same
    LocalServer server({}, [total](ServerContext& context) {
        ExchangeLimits limits = test_exchange_limits();
        limits.answers = std::make_shared<AnswerBudget>(total);
        Router r;
        r.mount("/api", api_routes(context.machine(), limits));
        return r;
    });
    server.point_at("127.0.0.1", machine.port());
    const std::uint64_t size = 16 * mib;
    constexpr int calls = 8;  // 128 MiB together, twice the total
    struct Framing {
        const char* name;
        std::string head;
    };
    const Framing framings[] = {
        {"length stated", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n"},
        {"until close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"},
        {"in chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
    };
    for (const auto& f : framings) {
        SCOPED_TRACE(f.name);
        // The last byte waits: the answers are all held at once.
        machine.stream_answer(f.head, size, test_time::slack_ms(1500));
        PeakGrowth memory;
        const auto start = Clock::now();
        std::vector<Drained> got;
        {
            StdoutCapture out;  // every answer goes to the log whole: to a file, as a reader would have it
            std::vector<std::future<Drained>> answers;
            for (int i = 0; i < calls; ++i)
                answers.push_back(std::async(std::launch::async, [&] { return drain(server.port(), "/api/v3/big"); }));
            for (auto& a : answers) got.push_back(a.get());
        }
        int whole = 0, refused = 0;
        for (const Drained& d : got) {
            EXPECT_TRUE(d.status == 200 || d.status == 503) << d.status;
            if (d.status == 200) {
                ++whole;
                EXPECT_EQ(d.body_bytes, size);
            }
            refused += d.status == 503;
        }
        std::printf("[ figure   ] %s: %d answers of 16 MiB at once, %d whole, %d refused with 503, in %lld ms\n", f.name,
                    calls, whole, refused, ms_of(Clock::now() - start));
        EXPECT_GT(whole, 0);
        EXPECT_GT(refused, 0) << "more than the total at once";
        // The total, and room for the rest of the process.
        memory.expect_below(static_cast<double>(total / mib) + 24, std::string(f.name) + ", answers at once");
        // Once they are gone, their share is free again: all of it at once.
        machine.stream_answer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n", total);
        // (The last of them may still be on its way out when its reader has it all.)
        StdoutCapture out;
        EXPECT_TRUE(wait_until([&] { return drain(server.port(), "/api/v3/big").status == 200; }, 5000))
            << "one as large as the total";
    }
}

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

// ---- Hostile machines on the pass-through ---------------------------------

namespace {

// JSON nested `depth` deep: [[[...1...]]].
std::string nested(std::size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

}  // namespace

TEST(FaultPassThrough, AnAddressThatLeadsBackToThisServerFailsAtTheFirstHop) {
    LocalServer server;
    for (const std::string host : {"127.0.0.1", "localhost", "[::1]", "0.0.0.0", "127.0.0.2"}) {
        SCOPED_TRACE(host);
        server.point_at(host, server.port());
        std::string log;
        RawResponse get, post;
        Clock::duration took{};
        {
            StdoutCapture out;
            const auto start = Clock::now();
            get = http_raw(server.port(), http_get_request("/api/v3/json/query/machine_info"), 10000);
            post = http_raw(server.port(), api_post("{}"), 10000);
            took = Clock::now() - start;
            log = out.text();
        }
        EXPECT_EQ(get.status, 500);
        EXPECT_EQ(post.status, 500);
        EXPECT_LT(took, test_time::slack(2s)) << "refused before any wait";
        EXPECT_EQ(count_of(log, "proxy: "), 2) << "one hop each, no second one\n" << log.substr(0, 3000);
        EXPECT_EQ(count_of(log, "is this add-on's own server"), 2) << log.substr(0, 3000);
        EXPECT_EQ(http_raw(server.port(), http_get_request("/index.html")).status, 200);
    }
}

TEST(FaultPassThrough, MachineJsonNestedBeyondTheLimitIsNotJsonAndCostsLittle) {
    FakeMachine machine;
    LocalServer server;
    server.point_at("127.0.0.1", machine.port());
    struct Case {
        std::size_t depth;
        int status;
    };
    const Case cases[] = {{machine_json_depth, 200}, {machine_json_depth + 1, 500}, {100000, 500}, {2000000, 500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        machine.answer_with(FakeMachine::http_answer(200, "application/json", nested(c.depth)));
        PeakGrowth memory;
        std::string log;
        RawResponse r;
        {
            StdoutCapture out;  // the diagnostics are written
            r = http_raw(server.port(), api_post("{}"), 20000);
            log = out.text();
        }
        EXPECT_EQ(r.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(r.body, nested(c.depth));
        }
        memory.expect_below(static_cast<double>(c.depth) * 8 / mib + 16, "nested " + std::to_string(c.depth));
        EXPECT_EQ(http_raw(server.port(), http_get_request("/index.html")).status, 200) << "alive";
    }
}

TEST(FaultPassThrough, TheDiagnosticsOfALargeAnswerAreCutAndCostLittle) {
    FakeMachine machine;
    LocalServer server;
    server.point_at("127.0.0.1", machine.port());
    const std::uint64_t size = 60 * 1000 * 1000;
    machine.stream_answer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n", size);
    PeakGrowth memory;
    std::string head;
    std::uint64_t received = 0;
    std::string logged;
    {
        StdoutCapture out;  // standard output to a file, as a reader would have it
        // Read and dropped as it comes: this test holds none of the answer.
        int fd = connect_local(server.port());
        ASSERT_GE(fd, 0);
        const std::string ask = http_get_request("/api/v3/x");
        ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
        char buf[65536];
        bool in_body = false;
        const auto deadline = Clock::now() + 60s;
        while (Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0) continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            if (!in_body) {
                head.append(buf, static_cast<std::size_t>(n));
                const auto end = head.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                in_body = true;
                received += head.size() - end - 4;
                head.resize(end);
            } else {
                received += static_cast<std::size_t>(n);
            }
            if (received >= size) break;
        }
        ::close(fd);
        logged = out.text();
    }
    EXPECT_EQ(head.rfind("HTTP/1.1 200 ", 0), 0u) << head.substr(0, 40);
    EXPECT_EQ(received, size);
    // The literal's first part, then what was left out, on one line.
    const auto ack = logged.find("ack: b\"");
    ASSERT_NE(ack, std::string::npos);
    const auto line_end = logged.find('\n', ack);
    ASSERT_NE(line_end, std::string::npos);
    const std::string line = logged.substr(ack, line_end - ack);
    EXPECT_LE(line.size(), log_line_limit + 64);
    const auto marker = line.rfind(" [log: ");
    ASSERT_NE(marker, std::string::npos) << line.substr(line.size() - 80);
    const std::uint64_t left_out = std::stoull(line.substr(marker + 7));
    EXPECT_GT(left_out, size - log_line_limit);
    EXPECT_LT(left_out, size);
    EXPECT_EQ(line.substr(line.size() - 21), " more bytes left out]");
    memory.expect_below(static_cast<double>(size) / mib + 24, "a 60 MB answer with its diagnostics");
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
