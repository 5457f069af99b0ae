// A machine that answers the pass-through badly or with hostile answers: the
// add-on must answer every call in bounded time and memory, free what a call
// held once its browser leaves, and go on serving the other pages.
#include "fake_machine.hpp"
#include "fault_bounds.hpp"
#include "local_server.hpp"
#include "support/helpers.hpp"
#include "support/stdout_capture.hpp"
#include "ws_peer.hpp"

#include "common/text.hpp"
#include "machine/http/client.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

using namespace fault_bounds;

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
