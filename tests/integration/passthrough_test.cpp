/*
 * Exercises the server's /api routes end to end: raw bytes go in on a local socket, a scripted
 * fake machine stands behind the server, and each side's bytes are compared. A test usually
 * scripts the machine's answer, sends a request, then checks both the response and what the
 * machine recorded. The two methods follow different rules: a GET goes out with a head of the
 * server's own and its answer's body comes back byte for byte, while a POST carries the browser's
 * headers along and its answer must parse as JSON. The later tests cover pipelining, large
 * answers, limits, many waiting calls and the log. The fake machine keeps its recorded requests
 * and connection count for a whole test, so loops compare against a count taken beforehand.
 */
#include "fake_machine.hpp"
#include "common/log_file.hpp"
#include "common/text.hpp"
#include "local_server.hpp"
#include "platform/log_file_open.hpp"
#include "support/stdout_capture.hpp"
#include "support/temp_folder.hpp"
#include "server_socket.hpp"
#include "ws_peer.hpp"
#include "support/time_bounds.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace {

// The extra text must consist of whole header lines, each ending in CRLF, because Content-Length
// is appended straight after it. The Host value is fixed and does not follow the server's real
// port, so a copied Host can be told from one written for the machine.
std::string post_request(const std::string& target, const std::string& body, const std::string& extra = "") {
    return "POST " + target + " HTTP/1.1\r\nHost: localhost:8082\r\nContent-Type: application/json;charset=utf-8\r\n" +
           extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The + 2 keeps the CRLF that ends the last header line, so that line too has a CRLF on both sides
// and can be searched like the others. The raw text must contain the blank line.
std::string head_of(const std::string& raw) { return raw.substr(0, raw.find("\r\n\r\n") + 2); }

// Matches a whole line, name and value, without regard to case. The leading CRLF keeps the request
// line from matching, and the trailing one rejects a value that merely starts the same way.
bool has_header_line(const std::string& raw, const std::string& line) {
    return to_lower(head_of(raw)).find("\r\n" + to_lower(line) + "\r\n") != std::string::npos;
}

// Members are destroyed in reverse order, so the server goes before the machine it points at. Keep
// the machine declared first.
class PassThrough : public testing::Test {
protected:
    FakeMachine machine;
    LocalServer server;
    void SetUp() override { server.point_at("127.0.0.1", machine.port()); }
};

}  // namespace

TEST_F(PassThrough, GetKeepsTheQueryAndCarriesNoBrowserHeader) {
    // The type given here differs from the one the browser is expected to get, which shows that
    // the machine's Content-Type is not passed on for a GET.
    machine.answer_with(FakeMachine::http_answer(200, "application/javascript", "cb({\"value\":\"tray-to-tray\"})"));
    RawResponse r = http_raw(
        server.port(),
        http_get_request("/api/v3/json/option/machine_io?callback=jQuery_1&a=%20b%2F&_=1702",
                         "Cookie: secret=1\r\nAccept: text/javascript, */*; q=0.01\r\nAccept-Language: zh-CN\r\n"
                         "X-Requested-With: XMLHttpRequest\r\n"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(r.body, "cb({\"value\":\"tray-to-tray\"})");
    ASSERT_EQ(machine.requests().size(), 1u);
    const std::string seen = machine.requests()[0];
    // Finding the text at position 0 with rfind(text, 0) is a "starts with" test. The query has to
    // arrive with its escapes and parameter order untouched; decoding and encoding it again could
    // alter %20 or %2F.
    EXPECT_EQ(seen.rfind("GET /api/v3/json/option/machine_io?callback=jQuery_1&a=%20b%2F&_=1702 HTTP/1.1\r\n", 0), 0u)
        << seen;
    // A GET names the machine itself as Host, unlike a POST, which keeps the browser's value.
    EXPECT_NE(seen.find("\r\nHost: 127.0.0.1:" + std::to_string(machine.port()) + "\r\n"), std::string::npos) << seen;
    // The machine closes first and keeps the TIME_WAIT, not our side's ports.
    EXPECT_NE(seen.find("\r\nConnection: close\r\n"), std::string::npos) << seen;
    // The CRLF in front ties each name to the start of a line, so the same letters inside another
    // field or the request line do not count.
    for (const char* browser : {"cookie:", "accept:", "accept-language:", "x-requested-with:"})
        EXPECT_EQ(to_lower(seen).find(std::string("\r\n") + browser), std::string::npos) << browser;
}

TEST_F(PassThrough, GetReturnsAnyMachineStatusAsA200WithTheBodyUnchanged) {
    // The last two bytes are a control character and one that cannot occur in UTF-8, so any
    // treatment of the body as text would show up in the comparison or in the length.
    const std::string page = "<html><body>Not here</body></html>\n\x01\xff";
    machine.answer_with(FakeMachine::http_answer(404, "text/html", page));
    RawResponse r = http_raw(server.port(), http_get_request("/api/v3/json/query/nothing"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(r.header("Content-Length"), std::to_string(page.size()));
    EXPECT_EQ(r.body, page);
}

// Resolving the dots would turn the path into /api/v3/json/query/help_about. The machine has to
// see the unresolved form.
TEST_F(PassThrough, DotDotIsForwardedAsReceived) {
    http_raw(server.port(), http_get_request("/api/a/../v3/json/query/help_about"));
    ASSERT_EQ(machine.requests().size(), 1u);
    EXPECT_EQ(machine.requests()[0].rfind("GET /api/a/../v3/json/query/help_about HTTP/1.1\r\n", 0), 0u);
}

TEST_F(PassThrough, RefusedTailsAreNotForwarded) {
    // The refusal concerns the path: %2F is refused here, yet the same escape inside a query is
    // forwarded in the GET test above. %ff decodes to a byte that is not valid UTF-8.
    for (const char* target : {"/api/.x", "/api/*x", "/api/v3/x:", "/api/a%2Fb", "/api/%ff"}) {
        RawResponse r = http_raw(server.port(), http_get_request(target));
        EXPECT_EQ(r.status, 404) << target;
        RawResponse p = http_raw(server.port(), post_request(target, "{}"));
        EXPECT_EQ(p.status, 404) << target;
    }
    // One check after the loop is enough: a single forwarded request out of the ten would make the
    // count nonzero.
    EXPECT_EQ(machine.connections(), 0);
}

TEST_F(PassThrough, PostCopiesEveryHeaderAndRewritesTheJsonAnswer) {
    // Status, type and layout are all chosen to differ from what the browser gets. The answer is
    // parsed and written anew, so the keys come out sorted, the blanks go, and 1.50 becomes 1.5.
    machine.answer_with(FakeMachine::http_answer(201, "text/plain", R"({ "b" : 1,  "a" : 1.50, "c": 2 })"));
    const std::string body = R"(["io_pick_angle","machine_io"])";
    RawResponse r = http_raw(server.port(), post_request("/api/v3/json/other/options_with?x=1", body,
                                                         "Cookie: k=v\r\nX-Custom: \xc3\xa9t\xc3\xa9\r\n"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, R"({"a":1.5,"b":1,"c":2})");
    ASSERT_EQ(machine.requests().size(), 1u);
    const std::string seen = machine.requests()[0];
    EXPECT_EQ(seen.rfind("POST /api/v3/json/other/options_with?x=1 HTTP/1.1\r\n", 0), 0u) << seen;
    EXPECT_TRUE(has_header_line(seen, "host: localhost:8082")) << seen;
    EXPECT_TRUE(has_header_line(seen, "content-length: " + std::to_string(body.size()))) << seen;
    EXPECT_TRUE(has_header_line(seen, "content-type: application/json;charset=utf-8")) << seen;
    EXPECT_TRUE(has_header_line(seen, "cookie: k=v")) << seen;
    EXPECT_TRUE(has_header_line(seen, "x-custom: \xc3\xa9t\xc3\xa9")) << seen;
    // The + 4 steps over the blank line. The request body, unlike the answer, is compared exactly
    // as it was sent.
    EXPECT_EQ(seen.substr(seen.find("\r\n\r\n") + 4), body);
}

TEST_F(PassThrough, PostWithARepeatedHeaderForwardsTheLastValueOnly) {
    // The two names differ only in case, so this also shows that repeated fields are recognised
    // without regard to case.
    http_raw(server.port(), post_request("/api/v3/x", "{}", "X-Twice: one\r\nx-twice: two\r\n"));
    ASSERT_EQ(machine.requests().size(), 1u);
    const std::string seen = to_lower(machine.requests()[0]);
    EXPECT_NE(seen.find("\r\nx-twice: two\r\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("x-twice: one"), std::string::npos) << seen;
}

namespace {

// The lower-case names of a raw request's header fields, in order.
std::vector<std::string> field_names(const std::string& raw) {
    std::vector<std::string> names;
    const std::string head = head_of(raw);
    // Here at stands on the CRLF before a field, and the first one ends the request line. With
    // "POST / HTTP/1.1\r\nHost: a\r\n" it starts at 15, the field runs from 17 to 24, and at
    // becomes 24; 24 + 2 equals the size of 26, so the loop stops with just "host". Since head_of
    // leaves a CRLF at the end, the search for end succeeds on each pass.
    for (std::size_t at = head.find("\r\n"); at != std::string::npos && at + 2 < head.size();) {
        const std::size_t end = head.find("\r\n", at + 2);
        const std::string line = head.substr(at + 2, end - at - 2);
        names.push_back(to_lower(line.substr(0, line.find(':'))));
        at = end;
    }
    return names;
}

}  // namespace

// Fields that concern only the browser's connection to this server stay on it:
// an Upgrade passed on opened a WebSocket session on the machine.
TEST_F(PassThrough, PostLeavesTheBrowsersHopByHopFieldsBehind) {
    const std::string body = R"({"job":"a"})";
    struct Case {
        const char* name;
        std::string raw;
        std::vector<std::string> gone;  // as they must not reach the machine
    };
    // The chunks of 5 and 6 bytes join to the same 11-byte body the other cases send. The common
    // checks in the loop therefore also prove that the machine gets this body unchunked, with a
    // Content-Length of 11.
    const std::string chunked = "POST /api/v3/x HTTP/1.1\r\nHost: localhost:8082\r\nCookie: k=v\r\n"
                                "Transfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n"
                                "5\r\n{\"job\r\n6\r\n\":\"a\"}\r\n0\r\n\r\n";
    // Each case carries the same cookie and body, so one set of checks serves them all. The second
    // case varies case and spacing in the Connection list ("X-Hop ,x-other"), which must not hide
    // a name. The fourth sends Connection twice: the option in the first line still counts,
    // although for an ordinary repeated field only the last value is forwarded.
    const Case cases[] = {
        {"upgrade", post_request("/api/v3/x", body, "Cookie: k=v\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                                                    "Sec-WebSocket-Version: 13\r\n"),
         {"upgrade"}},
        {"options named in Connection",
         post_request("/api/v3/x", body, "Cookie: k=v\r\nConnection: keep-alive, X-Hop ,x-other\r\nX-Hop: 1\r\n"
                                         "Keep-Alive: timeout=5\r\nX-Other: 2\r\n"),
         {"x-hop", "x-other", "keep-alive"}},
        {"fixed ones", post_request("/api/v3/x", body, "Cookie: k=v\r\nTE: trailers\r\nProxy-Connection: keep-alive\r\n"
                                                       "Keep-Alive: 5\r\nProxy-Authorization: Basic dTpw\r\n"),
         {"te", "proxy-connection", "keep-alive", "proxy-authorization"}},
        {"Connection twice", post_request("/api/v3/x", body, "Cookie: k=v\r\nConnection: X-Hop\r\nX-Hop: 1\r\n"
                                                             "Connection: keep-alive\r\n"),
         {"x-hop"}},
        {"chunked body", chunked, {"transfer-encoding"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto seen_before = machine.requests().size();
        RawResponse r = http_raw(server.port(), c.raw);
        // No answer is scripted here, so this status relies on the fake machine's default answer
        // being JSON; a POST would otherwise give 500.
        EXPECT_EQ(r.status, 200);
        ASSERT_EQ(machine.requests().size(), seen_before + 1);
        const std::string seen = machine.requests().back();
        const auto names = field_names(seen);
        for (const auto& hop : c.gone) {
            EXPECT_EQ(std::count(names.begin(), names.end(), hop), 0) << hop << " in\n" << seen;
        }
        // Our own wish for the connection may be said, the browser's never (keep-alive, upgrade, an option).
        EXPECT_LE(std::count(names.begin(), names.end(), "connection"), 1) << seen;
        if (std::count(names.begin(), names.end(), "connection") == 1) {
            EXPECT_TRUE(has_header_line(seen, "connection: close")) << seen;
        }
        // The rest, and the body, framed by its length.
        EXPECT_TRUE(has_header_line(seen, "host: localhost:8082")) << seen;
        EXPECT_TRUE(has_header_line(seen, "cookie: k=v")) << seen;
        EXPECT_TRUE(has_header_line(seen, "content-length: " + std::to_string(body.size()))) << seen;
        EXPECT_EQ(seen.substr(seen.find("\r\n\r\n") + 4), body);
    }
}

// A browser that sends its next request before the answer is still there:
// its call is not stopped.
TEST_F(PassThrough, ARequestSentAheadOfASlowAnswerLeavesTheCallRunning) {
    const std::string first = http_get_request("/api/v3/slow"), second = http_get_request("/index.html");
    for (const bool together : {true, false}) {
        SCOPED_TRACE(together ? "sent with the first" : "sent while the first waits");
        // The answer's last byte comes late: the server looks in on the browser
        // meanwhile. Sent while it waits, the second request must come after that
        // look, with the answer still out: room for a busy machine.
        machine.stream_answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", 2, together ? 1000 : 3000);
        const int fd = connect_local(server.port());
        ASSERT_GE(fd, 0);
        // Sent together, the second request may already be in the server's hands while it works on
        // the first. Sent apart, it arrives in the middle of the wait.
        const std::string ask = together ? first + second : first;
        const auto seen = machine.requests().size();
        ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
        if (!together) {
            // The second browser must come later than the first, so the first call has to be at
            // the machine before the other is sent.
            ASSERT_TRUE(machine.wait_for_requests(seen + 1, 5000));
            // The scenario: after the server looked. A second browser asks the same
            // slow call later and leaves; the server's one sweep of the limits looks
            // in on the calls in the order of their time limits, so once the later
            // call is found abandoned, the first one's browser has been looked at.
            StdoutCapture out;
            const int later = connect_local(server.port());
            ASSERT_GE(later, 0);
            ::send(later, first.data(), first.size(), MSG_NOSIGNAL);
            ASSERT_TRUE(machine.wait_for_requests(seen + 2, 5000));
            ::close(later);
            // The line does not say which call was abandoned. If it were the first one, its answer
            // would be absent and the check for two complete answers below would fail.
            ASSERT_TRUE(wait_until([&] { return out.peek().find("the call was abandoned\n") != std::string::npos; },
                                   test_time::slack_ms(5000)))
                << out.peek();
            char byte = 0;
            // A negative result means that nothing is waiting and the connection is open; a closed
            // one would give 0. MSG_PEEK leaves any byte in place.
            ASSERT_LT(::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT), 0) << "the first answer came before the look";
            ::send(fd, second.data(), second.size(), MSG_NOSIGNAL);
        }
        // Both answers, in order, on the one connection.
        std::string got;
        char buf[65536];
        // Walks the received text from its start, with at on the first byte of the next answer.
        // The length is looked up in the head only, so body text cannot be mistaken for it; 18 is
        // the size of "\r\ncontent-length: ". For a first answer of "HTTP/1.1 200
        // OK\r\nContent-Length: 2\r\n\r\nxx" the field is found at 15, its number at 33 and the
        // head's end at 34, so the next answer starts at 34 + 4 + 2 = 40.
        auto complete = [&](std::size_t answers) {
            std::size_t at = 0;
            for (std::size_t i = 0; i < answers; ++i) {
                const auto end = got.find("\r\n\r\n", at);
                if (end == std::string::npos) return false;
                const auto cl = to_lower(got.substr(at, end - at)).find("\r\ncontent-length: ");
                if (cl == std::string::npos) return false;
                at = end + 4 + std::stoul(got.substr(at + cl + 18));
                if (got.size() < at) return false;
            }
            return true;
        };
        // Leaves on success, on ten seconds of silence, on a close or on an error. The verdict
        // waits until the socket is closed, so a failed assertion does not leave it open.
        while (!complete(2)) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1) break;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fd);
        ASSERT_TRUE(complete(2)) << got.substr(0, 500);
        EXPECT_EQ(got.rfind("HTTP/1.1 200 ", 0), 0u) << got.substr(0, 200);
        EXPECT_NE(got.find("\r\n\r\nxx"), std::string::npos) << "the machine's answer first";
        // Searching from 1 skips the status line at position 0, so this finds a second answer.
        EXPECT_NE(got.find("HTTP/1.1 200 ", 1), std::string::npos) << "then the page";
    }
}

TEST_F(PassThrough, PostAnswersThatAreNotJsonFailAfterOneMachineCall) {
    // Nothing at all, text that is not JSON, and JSON cut off in the middle. All are labelled
    // application/json, so the body decides and not its declared type.
    for (const std::string& answer : {std::string(""), std::string("<html>oops</html>"), std::string("{\"a\":")}) {
        machine.answer_with(FakeMachine::http_answer(200, "application/json", answer));
        const int before = machine.connections();
        RawResponse r = http_raw(server.port(), post_request("/api/v3/json/action/job_fill_info", "{}"));
        EXPECT_EQ(r.status, 500) << answer;
        EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(r.header("X-Failure-Kind"), "bad_answer") << answer;
        EXPECT_NE(r.body.find("its answer is not what this add-on reads (answer is not JSON: "), std::string::npos) << r.body;
        // One more connection and no further ones: an unreadable answer is not asked for again,
        // which matters for a POST that may have taken effect on the machine.
        EXPECT_EQ(machine.connections(), before + 1) << answer;
    }
}

TEST_F(PassThrough, PostBodyThatIsNotUtf8FailsWithoutCallingTheMachine) {
    // The byte c3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and cannot continue it.
    RawResponse r = http_raw(server.port(), post_request("/api/v3/json/other/options", "{\"a\":\"\xc3\x28\"}"));
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(machine.connections(), 0);
}

TEST_F(PassThrough, EveryCallOpensItsOwnConnection) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(http_raw(server.port(), http_get_request("/api/v3/x")).status, 200);
    EXPECT_EQ(machine.connections(), 3);
}

// The answer goes out as far as the socket takes it at once, and the rest as the
// browser reads on; the connection then serves its next request.
TEST_F(PassThrough, AnAnswerLargerThanTheSocketTakesArrivesWholeAndTheConnectionGoesOn) {
    std::string body(8 << 20, '\0');
    // The i / 4093 term shifts the 26-letter pattern every 4093 bytes, so a lost or repeated block
    // is unlikely to go unnoticed. At i = 4093 the sum is 28651 + 1 = 28652, a multiple of 26,
    // which gives 'a'; without the shift it would be 'z'.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    machine.answer_with(FakeMachine::http_answer(200, "application/octet-stream", body));
    const int fd = connect_local(server.port());
    ASSERT_GE(fd, 0);
    const std::string request = http_get_request("/api/v3/big");
    // The first round forces the server to send in parts, and the second uses the same socket to
    // show that it is still in step afterwards.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        if (round == 0) {  // the socket fills up before the browser reads
            int server_fd = -1;  // there once the server has taken the connection
            ASSERT_TRUE(wait_until([&] { return (server_fd = server_end_of(fd)) >= 0; }, test_time::slack_ms(5000)));
            // Nothing has been read yet, so a full send side means the server holds a remainder it
            // can only send later.
            ASSERT_TRUE(wait_until([&] { return send_side_full(server_fd); }, test_time::slack_ms(5000)));
        }
        std::string got;
        std::size_t end_of_head = std::string::npos, length = 0;
        char buf[65536];
        while (end_of_head == std::string::npos || got.size() < end_of_head + 4 + length) {
            pollfd p{fd, POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 10000), 1) << "stalled after " << got.size() << " bytes";
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            ASSERT_GT(n, 0) << "closed after " << got.size() << " bytes";
            got.append(buf, static_cast<std::size_t>(n));
            // The head's end is stored once and the length taken from it. Later passes skip this
            // block, which spares searching and lower-casing megabytes again for each piece.
            if (end_of_head == std::string::npos && (end_of_head = got.find("\r\n\r\n")) != std::string::npos) {
                const auto at = to_lower(got).find("\r\ncontent-length: ");
                // Also fails when the field is missing, since npos is larger than any position.
                ASSERT_LT(at, end_of_head);
                length = std::stoul(got.substr(at + 18));
            }
        }
        EXPECT_EQ(got.rfind("HTTP/1.1 200 ", 0), 0u);
        EXPECT_EQ(length, body.size());
        // A read may bring in more than the answer, so the exact size is checked: stray bytes
        // would spoil the next round.
        EXPECT_EQ(got.size(), end_of_head + 4 + body.size()) << "bytes beyond the answer";
        EXPECT_TRUE(got.compare(end_of_head + 4, std::string::npos, body) == 0) << "round " << round;
    }
    ::close(fd);
}

TEST_F(PassThrough, MachineFaultsBecome500AndTheNextCallTriesAgain) {
    machine.set_mode(FakeMachine::Mode::close_at_once);
    EXPECT_EQ(http_raw(server.port(), http_get_request("/api/v3/x")).status, 500);
    EXPECT_EQ(http_raw(server.port(), post_request("/api/v3/x", "{}")).status, 500);
    machine.set_mode(FakeMachine::Mode::answer);
    machine.answer_with("");  // reads the request, then closes without a byte
    EXPECT_EQ(http_raw(server.port(), http_get_request("/api/v3/x")).status, 500);
    EXPECT_EQ(http_raw(server.port(), post_request("/api/v3/x", "{}")).status, 500);
    machine.answer_with("this is not HTTP at all\r\n\r\n");
    EXPECT_EQ(http_raw(server.port(), http_get_request("/api/v3/x")).status, 500);
    machine.answer_with(FakeMachine::http_answer(200, "application/json", "{}"));
    // The earlier failures leave nothing behind: the same server works again as soon as the
    // machine answers properly.
    EXPECT_EQ(http_raw(server.port(), http_get_request("/api/v3/x")).status, 200);
}

TEST(PassThroughAddress, UnreachableOrUnparsableMachineGives500) {
    LocalServer server;
    server.point_at("127.0.0.1", unused_port());
    EXPECT_EQ(http_raw(server.port(), http_get_request("/api/v3/x")).status, 500);
    // The blank makes this no valid host name, so both methods must cope with an address that
    // cannot be used at all, not just with a refused connection.
    server.point_at("bad host", 8081);
    EXPECT_EQ(http_raw(server.port(), http_get_request("/api/v3/x")).status, 500);
    EXPECT_EQ(http_raw(server.port(), post_request("/api/v3/x", "{}")).status, 500);
}

TEST(PassThroughLimits, SlowAndOversizedMachinesAreCutOff) {
    FakeMachine machine;
    ExchangeLimits limits = test_exchange_limits();
    limits.whole = std::chrono::milliseconds(300);
    limits.body_bytes = 1000;
    // Mounts the API routes with this test's own limits. They are captured by value, so the
    // function does not depend on the local variable.
    LocalServer server({}, [limits](ServerContext& context) {
        Router r;
        r.mount("/api", api_routes(context.machine(), limits));
        return r;
    });
    server.point_at("127.0.0.1", machine.port());
    machine.set_mode(FakeMachine::Mode::hang);
    EXPECT_EQ(http_raw(server.port(), http_get_request("/api/v3/x")).status, 500);
    machine.set_mode(FakeMachine::Mode::answer);
    machine.answer_with(FakeMachine::http_answer(200, "text/plain", std::string(2000, 'x')));
    EXPECT_EQ(http_raw(server.port(), http_get_request("/api/v3/x")).status, 500);
    // 900 bytes fit under the limit of 1000 where 2000 did not, so it is the size that decides,
    // and the calls cut off before do not affect this one.
    machine.answer_with(FakeMachine::http_answer(200, "text/plain", std::string(900, 'x')));
    EXPECT_EQ(http_raw(server.port(), http_get_request("/api/v3/x")).status, 200);
}

TEST(PassThroughCapacity, CallsHangingOnTheMachineDoNotBlockOtherRequests) {
    FakeMachine machine;
    machine.set_mode(FakeMachine::Mode::hang);
    LocalServer server;
    server.point_at("127.0.0.1", machine.port());
    std::vector<int> hanging;
    const std::string get = http_get_request("/api/v3/json/query/machine_status");
    for (int i = 0; i < 100; ++i) {
        int fd = connect_local(server.port());
        ASSERT_GE(fd, 0);
        ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
        hanging.push_back(fd);
    }
    // The calls must all be waiting at the machine before the next request goes out; otherwise the
    // page could be served while there was still little load.
    ASSERT_TRUE(machine.wait_for_requests(100, 10000)) << "all calls should reach the machine";
    // With every call still waiting, other requests are served at once.
    RawResponse page = http_raw(server.port(), http_get_request("/index.html"), test_time::slack_ms(2000));
    EXPECT_EQ(page.status, 200);
    RawResponse settings = http_raw(server.port(), http_get_request("/settings"), test_time::slack_ms(2000));
    EXPECT_EQ(settings.status, 200);
    // Closed only after the checks, because the server gives up a call whose browser has left, and
    // that would lift the load being tested.
    for (int fd : hanging) ::close(fd);
}

namespace {
// Counts only text that ends in a newline; an unfinished last line is dropped, so "a\nb" gives
// just "a".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(text.substr(start, end - start));
    return out;
}
}  // namespace

TEST_F(PassThrough, DiagnosticLinesComeInTheirOrder) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(machine.port());
    // The quote in the header and the newline, control byte, quote and backslash in the 7-byte
    // body each need escaping in the log, so one answer covers those forms.
    machine.answer_with("HTTP/1.1 200 OK\r\nX-Note: a\"b\r\nContent-Length: 7\r\nConnection: close\r\n\r\nok\n\x01\"\\x");
    std::string get_log;
    {
        StdoutCapture out;
        http_raw(server.port(), http_get_request("/api/a/../v3/q?x=1"));
        get_log = out.text();
    }
    // Comparing the whole list fixes the order and rules out extra lines. The "proxy:" line shows
    // the path with the dots resolved and the platform's separator, while the "uri:" line keeps
    // the target as it was forwarded.
    EXPECT_EQ(lines_of(get_log),
              (std::vector<std::string>{"proxy: v3" + std::string(1, std::filesystem::path::preferred_separator) + "q",
                                        "uri: " + origin + "/api/a/../v3/q?x=1", R"( ("x-note", "a\"b") )",
                                        R"( ("content-length", "7") )", R"( ("connection", "close") )",
                                        R"(ack: b"ok\n\x01\"\\x")"}));

    machine.answer_with(FakeMachine::http_answer(200, "application/json", R"({"b":[1],"a":true})"));
    std::string post_log;
    {
        StdoutCapture out;
        http_raw(server.port(), post_request("/api/v3/p", R"({"k":"v"})"));
        post_log = out.text();
    }
    auto lines = lines_of(post_log);
    // Guards the fixed indexes below. The answer is logged twice, first as raw bytes and then as
    // JSON spread over several lines, of which only the first and last are checked.
    ASSERT_GE(lines.size(), 5u) << post_log;
    EXPECT_EQ(lines[0], "proxy: v3" + std::string(1, std::filesystem::path::preferred_separator) + "p");
    EXPECT_EQ(lines[1], "uri: " + origin + "/api/v3/p");
    EXPECT_EQ(lines[2], R"(data: {"k":"v"})");
    EXPECT_EQ(lines[3], R"(ack: b"{\"b\":[1],\"a\":true}")");
    EXPECT_EQ(lines[4], "ack: {");
    EXPECT_EQ(lines.back(), "}");

    // The log file gets the body's size in its place.
    {
        TempFolder folder;
        const auto path = folder.path() / "pelorin.log";
        log_to_file(path, platform::open_log_file);
        http_raw(server.port(), post_request("/api/v3/p", R"({"k":"v"})"));
        // Without the flush, the last lines might not be in the file yet when it is read.
        log_flush();
        set_log_sink({}, LogOutput::file);
        std::ifstream in(path, std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The body {"k":"v"} is 9 bytes long; the next check makes sure that its text is not in
        // the file as well.
        EXPECT_NE(file.find(" data: (9 bytes, not kept in the log file)\n"), std::string::npos) << file;
        EXPECT_EQ(file.find(R"({"k":"v"})"), std::string::npos) << file;
        // The machine's answers and their headers are for standard output only.
        EXPECT_NE(file.find(" uri: http://127.0.0.1:"), std::string::npos) << file;
        EXPECT_EQ(file.find(" ack: "), std::string::npos) << file;
        EXPECT_EQ(file.find("content-type"), std::string::npos) << file;
    }

    std::string bad_log;
    {
        StdoutCapture out;
        http_raw(server.port(), post_request("/api/v3/p", "\xff"));
        bad_log = out.text();
    }
    // The address is logged before the body is found not to be UTF-8, so this line appears
    // although the request fails and no "data:" line follows.
    EXPECT_NE(bad_log.find("uri: " + origin + "/api/v3/p\n"), std::string::npos) << bad_log;
    EXPECT_EQ(bad_log.find("data: "), std::string::npos) << bad_log;
}
