// Each way an exchange with the machine can fail, as the faces are told it:
// the kind, decided from the error code and the step, the same on both of the
// client's I/O paths and on the event link.
#include "fake_machine.hpp"
#include "support/own_network.hpp"
#include "support/store_and_link.hpp"
#include "ws_peer.hpp"

#include "machine/http/client.hpp"
#include "machine/http/failure_kind.hpp"
#include "machine/state/link_status.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

namespace net = boost::asio;

// Checks the mapping alone, without a network. The step matters as much as the code:
// operation_not_supported means no_such_host while resolving but `other` while connecting.
TEST(FailureKinds, FromTheErrorCodeAndTheStep) {
    struct Case {
        const char* step;
        boost::system::error_code ec;
        FailureKind kind;
    };
    // The HTTP codes fall into two groups: an answer that stops early is a broken connection,
    // while one that arrives but cannot be accepted, such as a bad version or a body over the
    // limit, is a bad answer. An error code that reports success still gets a kind, `other`.
    const Case cases[] = {
        {"connect", net::error::connection_refused, FailureKind::refused},
        {"connect", net::error::timed_out, FailureKind::timed_out},
        {"connect", net::error::network_unreachable, FailureKind::no_route},
        {"connect", net::error::host_unreachable, FailureKind::no_route},
        {"resolve", net::error::host_not_found, FailureKind::no_such_host},
        {"resolve", net::error::host_not_found_try_again, FailureKind::no_such_host},
        {"resolve", net::error::no_data, FailureKind::no_such_host},
        // Whatever the resolver's reason, the name gave no address.
        {"resolve", net::error::operation_not_supported, FailureKind::no_such_host},
        {"receive", net::error::connection_reset, FailureKind::connection_broken},
        {"send", net::error::broken_pipe, FailureKind::connection_broken},
        {"receive", net::error::eof, FailureKind::connection_broken},
        {"receive", boost::beast::http::error::end_of_stream, FailureKind::connection_broken},
        {"receive", boost::beast::http::error::partial_message, FailureKind::connection_broken},
        {"receive", boost::beast::http::error::bad_version, FailureKind::bad_answer},
        {"receive", boost::beast::http::error::body_limit, FailureKind::bad_answer},
        {"handshake", boost::beast::websocket::error::upgrade_declined, FailureKind::bad_answer},
        {"handshake", boost::beast::websocket::error::closed, FailureKind::connection_broken},
        {"connect", net::error::operation_not_supported, FailureKind::other},
        {"connect", boost::system::error_code(), FailureKind::other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure_kind(c.step, c.ec), c.kind) << c.step << ": " << c.ec.message();
}

MachineRequest request_to(const std::string& host, std::uint16_t port) {
    MachineRequest request;
    request.to = MachineTarget{host, port, "/api/v3/json/option/machine_io"};
    // Built from the target itself, so the Host header cannot disagree with the address that is
    // connected to.
    request.headers.emplace_back("Host", request.to.host_header());
    return request;
}

// Runs the same cases once for each I/O path, so a kind that depended on the path would fail under
// one of the two names.
class ClientKinds : public testing::TestWithParam<ClientIo> {
protected:
    Result<MachineResponse> exchange(MachineRequest request) {
        ExchangeLimits limits;
        limits.io = GetParam();
        limits.connect = std::chrono::milliseconds(3000);
        // Shorter than the connect limit, so a machine that accepts and then says nothing ends the
        // exchange after 400 ms. This is the limit behind the timed_out case.
        limits.whole = std::chrono::milliseconds(400);
        return exchange_blocking(std::move(request), limits);
    }
};

TEST_P(ClientKinds, EachFailureHasItsKind) {
    // Asserted before any case runs, because one of them looks up a name and must not send that
    // question out.
    ASSERT_EQ(test_net::lookups_can_leave(), "") << "a name that must fail would be asked beyond this PC";
    struct Case {
        const char* what;
        // Sets up the machine's behaviour first and then returns the request aimed at it, so the
        // fault is in place before the exchange begins.
        std::function<MachineRequest(FakeMachine&)> request;
        FailureKind kind;
    };
    const Case cases[] = {
        {"nothing listens", [](FakeMachine&) { return request_to("127.0.0.1", unused_port()); }, FailureKind::refused},
        {"a name that does not resolve", [](FakeMachine&) { return request_to("no-such-host.invalid", 80); },
         FailureKind::no_such_host},
        {"no answer",
         [](FakeMachine& m) {
             m.set_mode(FakeMachine::Mode::hang);
             return request_to("127.0.0.1", m.port());
         },
         FailureKind::timed_out},
        {"closed before the answer",
         [](FakeMachine& m) {
             m.set_mode(FakeMachine::Mode::close_at_once);
             return request_to("127.0.0.1", m.port());
         },
         FailureKind::connection_broken},
        {"cut inside the answer",
         [](FakeMachine& m) {
             // Announces 100 bytes of body but delivers the five of "short", so the end comes
             // inside the message.
             m.answer_with("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
             return request_to("127.0.0.1", m.port());
         },
         FailureKind::connection_broken},
        {"not HTTP",
         [](FakeMachine& m) {
             m.answer_with("SSH-2.0-OpenSSH_9.2\r\n\r\n");
             return request_to("127.0.0.1", m.port());
         },
         FailureKind::bad_answer},
        {"too many interim answers",
         [](FakeMachine& m) {
             std::string raw;
             // Ten interim answers and no final one, so the client has to give up on the count of
             // them or on the missing end.
             for (int i = 0; i < 10; ++i) raw += "HTTP/1.1 102 Processing\r\n\r\n";
             m.answer_with(raw);
             return request_to("127.0.0.1", m.port());
         },
         FailureKind::bad_answer},
        {"this add-on's own server",
         [](FakeMachine& m) {
             auto request = request_to("127.0.0.1", m.port());
             // The target is loopback with the very port named as the server's own. The machine is
             // left in its normal mode, so the failure comes from this comparison and not from the
             // far side.
             request.own_server_port = m.port();
             return request;
         },
         FailureKind::own_address},
    };
    for (const auto& c : cases) {
        // A new machine for each case, so a mode or canned answer set by one does not carry over
        // to the next.
        FakeMachine machine;
        auto result = exchange(c.request(machine));
        // Has to stop the test here, because error() below has a meaning only for a failed result.
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().kind, c.kind) << c.what << ": " << result.error().text;
    }
}

// The generator gives the two runs readable names in place of plain index numbers.
INSTANTIATE_TEST_SUITE_P(BothPaths, ClientKinds, testing::Values(ClientIo::best, ClientIo::completion),
                         [](const auto& info) { return info.param == ClientIo::best ? "best" : "completion"; });

// The link's attempts: the kind its state record keeps for the faces.
TEST(LinkKinds, EachFailedAttemptHasItsKind) {
    ASSERT_EQ(test_net::lookups_can_leave(), "") << "a name that must fail would be asked beyond this PC";
    struct Case {
        const char* what;
        // Prepares the machine and returns the host and port that the link is to be aimed at.
        std::function<std::pair<std::string, std::uint16_t>(FakeMachine&)> aim;
        FailureKind kind;
    };
    const Case cases[] = {
        {"nothing listens", [](FakeMachine&) { return std::pair{std::string("127.0.0.1"), unused_port()}; },
         FailureKind::refused},
        {"a name that does not resolve",
         [](FakeMachine&) { return std::pair{std::string("no-such-host.invalid"), std::uint16_t{8081}}; },
         FailureKind::no_such_host},
        {"an HTTP server that is not the machine",
         [](FakeMachine& m) {
             m.answer_with(FakeMachine::http_answer(404, "text/plain", "no"));
             return std::pair{std::string("127.0.0.1"), m.port()};
         },
         FailureKind::bad_answer},
        {"closed at once",
         [](FakeMachine& m) {
             m.set_mode(FakeMachine::Mode::close_at_once);
             return std::pair{std::string("127.0.0.1"), m.port()};
         },
         FailureKind::connection_broken},
    };
    for (const auto& c : cases) {
        FakeMachine machine;
        StoreAndLink parts;
        // Called before the link starts, so its first attempt already meets the prepared fault.
        const auto [host, port] = c.aim(machine);
        ASSERT_TRUE(parts.point_at(host, port));
        parts.link.start_ws_loop();
        LinkStatus seen;
        // The attempt runs in the link's own loop, so the state record is polled for up to eight
        // seconds. `seen` keeps the last record read, so the kind and the reason checked below
        // belong together.
        const bool failed = WsPeer::eventually(
            [&] {
                seen = parts.link.status().read();
                return seen.state == LinkStatus::State::not_connected;
            },
            8000);
        // Stopped and joined before the assertion, which returns from the test on failure and
        // would otherwise leave the loop running while its parts are destroyed.
        parts.link.stop_ws_loop();
        parts.link.join_ws_loop();
        ASSERT_TRUE(failed) << c.what;
        EXPECT_EQ(seen.kind, c.kind) << c.what << ": " << seen.reason;
    }
}

// Stored addresses that could never be used (another program's rows: the form
// refuses both), refused as the row is read: one that the URL parser would
// refuse too, and one it takes, which would otherwise go to the resolver.
TEST(LinkKinds, AnUnusableStoredAddress) {
    std::string long_name;
    // Five labels of 60 letters, "a" to "e", each with a dot, make 305 characters, and "example"
    // brings them to 312. Each label stays under the limit of 63, so only the length of the whole
    // name is at fault.
    for (int label = 0; label < 5; ++label) long_name += std::string(60, 'a' + label) + ".";
    long_name += "example";  // 312 characters, none of them out of place in a URL
    struct Case {
        const char* what;
        std::string host;
        std::string reason;  // part of what the state record says
    };
    const Case cases[] = {
        {"a host with a path", "a/b", "it is not a host name or address"},
        {"a host name longer than any name can be", long_name, "has at most 253 characters, not 312"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreAndLink parts;
        // The store takes the address without complaint, so the refusal has to come from the link
        // when it reads the row.
        ASSERT_TRUE(parts.point_at(c.host, 8081));
        parts.link.start_ws_loop();
        LinkStatus seen;
        ASSERT_TRUE(WsPeer::eventually(
            [&] {
                seen = parts.link.status().read();
                return seen.state == LinkStatus::State::not_connected;
            },
            8000));
        parts.link.stop_ws_loop();
        parts.link.join_ws_loop();
        EXPECT_EQ(seen.kind, FailureKind::unusable_address) << seen.reason;
        // The kind is the same in both cases, so the reason text is what shows that each address
        // was refused for its own fault.
        EXPECT_NE(seen.reason.find(c.reason), std::string::npos) << seen.reason;
    }
}

}  // namespace
