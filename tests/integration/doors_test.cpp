// Who may use the local server, and how a request must be framed: pages of other
// sites (directly or through a rebound name), ambiguous lengths, clients that
// never read, and outside text in the diagnostics.
#include "fake_machine.hpp"
#include "local_server.hpp"
#include "silent_host.hpp"
#include "support/helpers.hpp"
#include "support/stdout_capture.hpp"
#include "support/time_bounds.hpp"
#include "ws_peer.hpp"

#include "machine/link/ws_link.hpp"
#include "platform/network.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Opens the database file on its own connection beside the running server, so the count shows what
// was really stored. Callers compare a count taken before with one taken after, so rows already
// there do not matter.
int settings_rows(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "select count(*) from settings", -1, &st, nullptr);
    // With no statement to step, sqlite3_step reports misuse rather than a row, so a file without
    // the table gives -1 and not 0.
    int n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

// `extra` must be empty or whole header lines, each with its own CRLF, because it is pasted
// straight in front of Content-Length. The length is counted from `body`, so these requests are
// correctly framed unless `extra` adds a length or coding of its own.
std::string post(const std::string& target, const std::string& host, const std::string& type,
                 const std::string& extra, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: " + type + "\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// `extra` follows the same rule as in post(): complete lines with their CRLF, since the blank line
// that ends the head comes right after it.
std::string get(const std::string& target, const std::string& host, const std::string& extra = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
}

const std::string form = "application/x-www-form-urlencoded";
// Shared by refused and accepted posts, so the headers alone make the difference between them.
const std::string options_body = R"({"automatic_correction":"0"})";
// What a browser adds when a page of another site loads a URL through a script tag. Such a GET
// carries no Origin, so these fields are the sign of where it comes from.
const std::string script_fetch = "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: script\r\n";

// Sends `raw` and reads until the server closes or `ms` pass.
struct Exchange {
    // Everything the server sent on the connection, which may be more than one answer.
    std::string data;
    // Stays false when the connect fails or the time runs out.
    bool closed = false;
};
// Does not stop after a first answer, so a second one on the same connection ends up in `data`
// too. A failed connect returns empty data with `closed` false, which fails the caller's checks
// instead of passing unnoticed.
Exchange until_closed(std::uint16_t port, const std::string& raw, int ms = 3000) {
    Exchange out;
    int fd = connect_local(port);
    if (fd < 0) return out;
    ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[8192];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Waiting in slices of 50 ms brings the loop back to the deadline check even when the
        // server sends nothing.
        if (::poll(&p, 1, 50) <= 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero is an orderly close and a negative result is an error such as a reset. Both count
        // as closed, because a server that closes with input still unread can cause a reset
        // instead of a plain end.
        if (n <= 0) {
            out.closed = true;
            break;
        }
        out.data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

class Doors : public testing::Test {
protected:
    // Declared before the server, so it is built first and destroyed last: the address the server
    // is aimed at stays valid for the server's whole life.
    FakeMachine machine;
    LocalServer server;
    // Aims the server at the fake machine, so that machine.connections() tells whether a request
    // was passed on.
    void SetUp() override { server.point_at("127.0.0.1", machine.port()); }
    // Asks on a separate exchange, so it tells whether the server as a whole still answers,
    // whatever became of the connection the case used.
    bool still_serves() { return http_raw(server.port(), http_get_request("/index.html")).status == 200; }
};

}  // namespace

// Each case is refused by its status alone, while the two counts after the loop cover the table as
// a whole: one forwarded request or one stored form among the cases is enough to fail them.
TEST_F(Doors, OtherSitesAndOtherHostsReachNeitherTheMachineNorTheStore) {
    struct Case {
        const char* what;
        std::string raw;
        int status;
    };
    // A Host the server accepts: the test of request lengths gets 200 with the same value. A 403
    // in the cases that use it therefore comes from the Origin or the Sec-Fetch fields, not from
    // the name.
    const std::string self = "localhost:8082";
    const Case cases[] = {
        {"a page elsewhere posts options as plain text",
         post("/api/v3/json/other/options_s", self, "text/plain", "Origin: http://evil.example\r\n", options_body), 403},
        {"a page elsewhere posts a job as multipart",
         post("/api/v3/json/job/job_fill_info", self, "multipart/form-data; boundary=b",
              "Origin: http://evil.example\r\n", "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--b--\r\n"),
         403},
        {"a page on another port of this PC posts",
         post("/api/v3/json/other/options_s", self, "application/json", "Origin: http://localhost:3000\r\n", options_body),
         403},
        {"an opaque origin posts", post("/api/v3/x", self, "application/json", "Origin: null\r\n", "{}"), 403},
        {"another site's script reads machine facts",
         get("/api/v3/json/query/machine_info?callback=steal&_=1", self, script_fetch), 403},
        {"another site fetches the settings page",
         get("/settings", self, "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\n"), 403},
        {"another site frames the settings page",
         get("/settings", self, "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: iframe\r\n"), 403},
        {"another site posts the form as a top-level navigation",
         post("/settings", self, form,
              "Origin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n"
              "Sec-Fetch-Dest: document\r\n",
              "bot_host=10.6.6.6&bot_port=1"),
         403},
        {"a rebound name posts the form with a matching origin",
         post("/settings", "evil.example:8082", form, "Origin: http://evil.example:8082\r\n", "bot_host=10.6.6.6&bot_port=1"),
         403},
        {"a rebound name reads through the pass-through", get("/api/v3/json/query/machine_info", "evil.example:8082"), 403},
        {"a rebound name reads a page", get("/index.html", "evil.example"), 403},
        {"a name that ends like localhost", get("/api/v3/x", "localhost.evil.example:8082"), 403},
        {"no Host on HTTP/1.1", "GET /api/v3/x HTTP/1.1\r\n\r\n", 400},
        {"two Hosts", "GET /api/v3/x HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n\r\n", 400},
        {"a Host that is not host[:port]", get("/api/v3/x", "localhost:80x"), 400},
    };
    // Taken after SetUp has aimed the server, so whatever that stored is already in the count.
    const int rows_before = settings_rows(server.folder().db());
    for (const auto& c : cases) {
        RawResponse r = http_raw(server.port(), c.raw);
        EXPECT_EQ(r.status, c.status) << c.what;
        // Refusals must carry the no-store header as well, or a browser could keep a 403 and show
        // it again later.
        EXPECT_EQ(r.header("Cache-Control"), "no-cache, no-store, must-revalidate") << c.what;
        EXPECT_TRUE(still_serves()) << "after: " << c.what;
    }
    // The still_serves() probes run on the same server, so this also requires that /index.html is
    // answered without asking the machine.
    EXPECT_EQ(machine.connections(), 0) << "nothing was forwarded";
    EXPECT_EQ(settings_rows(server.folder().db()), rows_before) << "nothing was stored";
}

// The counterpart of the refusals: each request must come back with 200 and also be seen to arrive
// at the machine, so an answer made up by the server itself would not pass.
TEST_F(Doors, ThisPcsAddressesNamesAndOwnPagesPass) {
    const std::string port = std::to_string(server.port());
    struct Case {
        const char* what;
        std::string raw;
    };
    std::vector<Case> cases = {
        {"a tool without browser headers", get("/api/v3/json/query/machine_info", "localhost:" + port)},
        {"an IPv4 address", get("/api/v3/json/query/machine_info", "127.0.0.1:" + port)},
        {"another PC on the network by this PC's address", get("/api/v3/json/query/machine_info", "192.0.2.10:8082")},
        {"an IPv6 address", get("/api/v3/json/query/machine_info", "[::1]:" + port)},
        {"localhost in capitals, without a port", get("/api/v3/json/query/machine_info", "LOCALHOST")},
        {"HTTP/1.0 without Host", "GET /api/v3/json/query/machine_info HTTP/1.0\r\n\r\n"},
        {"the dashboard's own script call",
         get("/api/v3/json/query/machine_info?callback=cb", "localhost:" + port,
             "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: script\r\n")},
        {"the dashboard's own POST",
         post("/api/v3/json/other/options_s", "localhost:" + port, "application/json",
              "Origin: http://localhost:" + port + "\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\n",
              options_body)},
        {"a link from another site opens the dashboard's page",
         get("/api/v3/json/query/machine_info", "localhost:" + port,
             "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n")},
    };
    // The names depend on the PC that runs the test, so these cases are added at run time. An
    // empty list simply adds none.
    for (const auto& name : platform::own_host_names())
        cases.push_back({"this PC's own name", get("/api/v3/json/query/machine_info", name + ":" + port)});
    for (const auto& c : cases) {
        // The machine's count keeps growing over the loop, so each case is measured against the
        // value just before it.
        const int before = machine.connections();
        RawResponse r = http_raw(server.port(), c.raw);
        EXPECT_EQ(r.status, 200) << c.what << "\n" << c.raw;
        // Exactly one new connection per request is expected. The count is polled for up to two
        // seconds, so the check does not depend on the machine having counted it by the time the
        // answer is back.
        EXPECT_TRUE(wait_until([&] { return machine.connections() == before + 1; }, 2000)) << c.what;
    }
    // The settings form of the add-on's own page still saves.
    WsPeer peer;
    // The form is given the port of a live peer, so the address being saved has something
    // listening behind it.
    const std::string body = "bot_host=127.0.0.1&bot_port=" + std::to_string(peer.port());
    RawResponse saved = http_raw(server.port(),
                                 post("/settings", "127.0.0.1:" + port, form, "Origin: http://127.0.0.1:" + port + "\r\n", body),
                                 15000);
    EXPECT_EQ(saved.status, 303);
    // Held to the end of the test, so it covers the stop and the join as one step. The stop has to
    // come first, because the join waits for the loop to end.
    auto restarts = server.link().lock_ws_restarts();
    server.link().stop_ws_loop();
    server.link().join_ws_loop();
}

// A form that aimed the server at its own address and port would make it talk to itself. The
// refusal depends on the pair of address and port, which the two saves at the end show by changing
// one half at a time.
TEST_F(Doors, TheFormRefusesThisPcsOwnAddressInEverySpellingTheResolverTakes) {
    const std::string port = std::to_string(server.port());
    std::vector<std::string> spellings = {"127.1", "2130706433", "0x7f000001", "0177.0.0.1", "0", "127.0.0.2",
                                          "127.0.0.1.", "0.0.0.0.", "[::127.0.0.1]", "localhost.localdomain",
                                          "ip6-localhost"};
    // Addresses this test gives an interface of this PC, as a machine on the
    // network would see it: known here, not read back through the code under test.
    SilentHost lan;
    ASSERT_TRUE(lan.ok()) << "needs root";
    ASSERT_FALSE(lan.here_address6().empty()) << "no IPv6 address could be given";
    // The interface's address in three forms: plain IPv4, the same address mapped into IPv6, and
    // its IPv6 address. The IPv6 forms need brackets to stay apart from a port.
    for (const std::string& own : {lan.here_address(), "[::ffff:" + lan.here_address() + "]", "[" + lan.here_address6() + "]"})
        spellings.push_back(own);
    const int rows_before = settings_rows(server.folder().db());
    for (const auto& host : spellings) {
        // The port is the server's own; with another port the same host may be stored, as the last
        // save shows with 127.1.
        const std::string body = "bot_host=" + host + "&bot_port=" + port;
        RawResponse r = http_raw(server.port(), post("/settings", "localhost:" + port, form, "", body));
        EXPECT_EQ(r.status, 422) << host;
    }
    EXPECT_EQ(settings_rows(server.folder().db()), rows_before) << "nothing stored";
    // Its neighbour on that net, with the same port, is another PC: stored.
    RawResponse neighbour = http_raw(server.port(), post("/settings", "localhost:" + port, form, "",
                                                         "bot_host=" + lan.address() + "&bot_port=" + port),
                                     15000);
    EXPECT_EQ(neighbour.status, 303) << lan.address();
    // An accepted save adds exactly one row, so the count also shows that the form was not stored
    // twice.
    EXPECT_EQ(settings_rows(server.folder().db()), rows_before + 1);
    // The same spelling with the machine's own port is a machine on this PC: stored.
    RawResponse other = http_raw(server.port(), post("/settings", "localhost:" + port, form, "",
                                                     "bot_host=127.1&bot_port=" + std::to_string(machine.port())),
                                 15000);
    EXPECT_EQ(other.status, 303);
    EXPECT_EQ(settings_rows(server.folder().db()), rows_before + 2);
    // The accepted saves have given the link new addresses to try, so it is stopped before the
    // fixture goes away.
    stop_link(server.link());
}

TEST_F(Doors, TrailersNeverCountAsHeadersNorReachTheMachine) {
    const std::string port = std::to_string(server.port());
    const std::string chunk = options_body;
    char size[16];
    // A chunk's size is written in hexadecimal: the body has 28 characters, so the line reads 1c.
    // A decimal 28 would announce 40 bytes and spoil the framing.
    std::snprintf(size, sizeof size, "%zx", chunk.size());
    // The head is the dashboard's own call; the trailers would make it another
    // site's, and carry what the machine must never see from a browser.
    const std::string raw = "POST /api/v3/json/other/options_s HTTP/1.1\r\nHost: localhost:" + port +
                            "\r\nContent-Type: application/json\r\nOrigin: http://localhost:" + port +
                            "\r\nTransfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + chunk +
                            "\r\n0\r\nOrigin: http://evil.example\r\nX-Forwarded-For: 203.0.113.9\r\n"
                            "Cookie: session=stolen\r\nHost: evil.example\r\n\r\n";
    RawResponse r = http_raw(server.port(), raw);
    // An Origin of evil.example in the head gets 403, as the first test shows, so a 200 here means
    // the one in the trailers took no part in the decision.
    EXPECT_EQ(r.status, 200) << r.head;
    ASSERT_TRUE(machine.wait_for_requests(1, 2000));
    // What the machine received, read only after the wait above; back() on an empty list would be
    // undefined.
    std::string seen = machine.requests().back();
    // Header names may be written in any case, so the text is lowered before the search. The cast
    // to unsigned char is needed because tolower is undefined for negative values.
    for (auto& c : seen) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* never : {"evil.example", "x-forwarded-for", "203.0.113.9", "cookie", "stolen"})
        EXPECT_EQ(seen.find(never), std::string::npos) << never << "\n" << seen;
    // Without this, a request that arrived empty would pass the searches above.
    EXPECT_NE(seen.find("automatic_correction"), std::string::npos) << "the body went through";
}

TEST_F(Doors, ALengthToldTwiceOrOtherwiseIsRefusedAndTheConnectionClosed) {
    // Each request hides a form post in what a lenient reader would take as the next request.
    const std::string hidden = post("/settings", "localhost:8082", form, "", "bot_host=10.6.6.6&bot_port=1");
    // Unlike post(), this adds no length of its own: the framing is exactly what `length_headers`
    // claims, right or wrong. Each of those lines must bring its CRLF.
    auto framed = [&](const std::string& length_headers, const std::string& body) {
        return "POST /api/v3/x HTTP/1.1\r\nHost: localhost:8082\r\nContent-Type: application/json\r\n" + length_headers +
               "\r\n" + body;
    };
    struct Case {
        const char* what;
        std::string raw;
    };
    // The hidden post starts where a lenient reader would believe the first body ends. With
    // "Content-Length: 2, 2" read as 2, it takes "{}" and finds "POST /settings" next; with a
    // chunked reading, "0\r\n\r\n" is an empty body and the post follows it at once.
    const Case cases[] = {
        {"identity", framed("Transfer-Encoding: identity\r\n", hidden)},
        {"an unknown coding", framed("Transfer-Encoding: xchunked\r\n", hidden)},
        {"chunked, then identity", framed("Transfer-Encoding: chunked, identity\r\n", hidden)},
        {"gzip, chunked", framed("Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n" + hidden)},
        {"two codings fields", framed("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n" + hidden)},
        {"a length and a coding", framed("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n" + hidden)},
        {"a list of lengths", framed("Content-Length: 2, 2\r\n", "{}" + hidden)},
        {"two length fields", framed("Content-Length: 2\r\nContent-Length: 2\r\n", "{}" + hidden)},
        {"a signed length", framed("Content-Length: +2\r\n", "{}" + hidden)},
    };
    const int rows_before = settings_rows(server.folder().db());
    for (const auto& c : cases) {
        Exchange e = until_closed(server.port(), c.raw);
        // rfind with position 0 matches only at the very start, so the refusal has to be the first
        // thing sent.
        EXPECT_EQ(e.data.rfind("HTTP/1.1 400 ", 0), 0u) << c.what << ": " << e.data.substr(0, 60);
        // The search starts at 1 to step over the first status line; a further one would mean that
        // the hidden post was answered.
        EXPECT_EQ(e.data.find("HTTP/1.1", 1), std::string::npos) << c.what << ": one answer only";
        // Once the length is in doubt, nobody can tell where the next request begins, so the
        // connection must not be used again.
        EXPECT_TRUE(e.closed) << c.what;
        EXPECT_TRUE(still_serves()) << "after: " << c.what;
    }
    EXPECT_EQ(settings_rows(server.folder().db()), rows_before) << "no hidden form took effect";
    EXPECT_EQ(machine.connections(), 0) << "nothing was forwarded";

    // Plainly framed bodies, chunked or with one length, still pass.
    RawResponse chunked = http_raw(server.port(), framed("Transfer-Encoding: chunked\r\n", "2\r\n{}\r\n0\r\n\r\n"));
    EXPECT_EQ(chunked.status, 200);
    RawResponse sized = http_raw(server.port(), framed("Content-Length: 2\r\n", "{}"));
    EXPECT_EQ(sized.status, 200);
}

TEST(FreezingClients, ClientsThatStopReadingLeaveTheServerAnswering) {
    LocalServer server;  // four threads; the stalled connections land on all of them
    // Each stalled client pipelines requests that ask for the go-ahead, and
    // reads its answers only now and then, so the server's writes keep finding
    // its buffers full. Whenever one of them does, the next client must still
    // be answered: no write may hold a thread.
    std::string burst;
    // Each request is 84 bytes, so the burst is about 1.68 MB per client, more than one send of at
    // most 1 MiB can hand over. Every request also asks for answers that the client is slow to
    // collect.
    for (int i = 0; i < 20000; ++i)
        burst += "POST /nosuch HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\nx";
    struct Stalled {
        int fd;
        // How far into the burst this client has got; the next push goes on from there.
        std::size_t sent = 0;
    };
    std::vector<Stalled> clients;
    for (int i = 0; i < 8; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // A small receive buffer makes the server's writes fill up early. It is set before the
        // connect because the window offered in the handshake is derived from it.
        int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(server.port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
        // By now the connect has finished in blocking mode. From here on the socket is
        // non-blocking, so a full or empty buffer returns at once and one client cannot hold up
        // the others.
        clients.push_back({fd});
    }
    // Resumes at `sent`, so a partial send never cuts or repeats a request in the stream. A send
    // that finds no room returns -1, leaves the position alone and is tried again at the next
    // push.
    auto push = [&] {
        for (auto& c : clients) {
            if (c.sent >= burst.size()) continue;
            ssize_t n = ::send(c.fd, burst.data() + c.sent, std::min<std::size_t>(burst.size() - c.sent, 1 << 20),
                               MSG_NOSIGNAL);
            if (n > 0) c.sent += static_cast<std::size_t>(n);
        }
    };
    // Empties each client's buffer until recv has nothing more to give. This frees room for the
    // server's writes, which then run on until they are stuck again.
    auto drain = [&] {
        char buf[65536];
        for (auto& c : clients)
            while (::recv(c.fd, buf, sizeof buf, 0) > 0) {
            }
    };
    int unanswered = 0, probes = 0;
    for (int cycle = 0; cycle < 30; ++cycle) {
        drain();
        push();
        // The pause gives the server time to take in the first push and fill the clients' buffers;
        // the second push then tops up its input before the probes.
        std::this_thread::sleep_for(50ms);
        push();
        // Four probes in each of 30 cycles make 120. They run while the clients are not reading,
        // and one without a 200 within its limit counts as unanswered.
        for (int i = 0; i < 4; ++i, ++probes)
            if (http_raw(server.port(), http_get_request("/index.html"), test_time::slack_ms(1000)).status != 200)
                ++unanswered;
    }
    EXPECT_EQ(unanswered, 0) << "of " << probes << " probes";
    for (auto& c : clients) ::close(c.fd);
}

TEST_F(Doors, OutsideTextInTheDiagnosticsStaysOnItsLine) {
    const std::string forged = "FORGED: line";
    // Line breaks, a NUL and other control bytes, sent through the path, a header and a body, on
    // served, forwarded and refused requests. The literal is split after \x7f because F is a
    // hexadecimal digit and would otherwise be read as part of the escape.
    const std::string raws[] = {
        get("/index.html%0a" + std::string("FORGED:%20line"), "localhost"),
        get("/index.html%0d%0aFORGED:%20line", "localhost"),
        get("/index.html%00FORGED:%20line", "localhost"),
        get("/api/v3/x%0aFORGED:%20line", "localhost"),
        get("/index.html", "localhost", "Accept-Language: en\x01\x7f" "FORGED\r\n"),
        post("/api/v3/x", "localhost", "application/json", "", "{\"a\":\n\"FORGED: line\"}"),
        get("/index.html%0aFORGED", "evil.example"),
    };
    std::string log;
    {
        StdoutCapture out;
        for (const auto& raw : raws) http_raw(server.port(), raw);
        // Copied out before the capture ends with this block, so the checks below print to the
        // normal output again.
        log = out.text();
    }
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.find('\0'), std::string::npos) << "a NUL reached the log";
    std::size_t lines = 0;
    // Walks the lines that end in a newline; `at` moves one past each newline, so empty lines are
    // counted as well.
    for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = log.substr(at, end - at);
        ++lines;
        EXPECT_NE(line.rfind("FORGED", 0), 0u) << "a line of its own: " << line;
        // Read as unsigned, so bytes of 0x80 and above are not taken for negative values and pass
        // as ordinary text. A tab counts as a control byte here.
        for (unsigned char c : line) EXPECT_FALSE(c < 0x20 || c == 0x7f) << "a control byte in: " << line;
    }
    // Seven requests were sent, so there must be more lines than requests. This also keeps the
    // loop above from passing on a nearly empty log.
    EXPECT_GT(lines, 7u);
    // The path is decoded before it is logged: %20 shows as a space, while the line feed from %0a
    // appears as the four characters \x0a.
    EXPECT_NE(log.find("file: \"index.html\\x0aFORGED: line\""), std::string::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find("data: {\"a\":\\x0a\"FORGED: line\"}"), std::string::npos);
}

namespace {

// "HTTP/1.1 " is nine characters long, so the code sits at positions 9 to 11 and at least 12
// characters are needed: "HTTP/1.1 403 Forbidden" gives 403. Text that does not start this way, an
// empty answer included, gives 0, which matches no expected status.
int status_of(const std::string& raw) {
    return raw.rfind("HTTP/1.1 ", 0) == 0 && raw.size() >= 12 ? std::stoi(raw.substr(9, 3)) : 0;
}

}  // namespace

// Another PC on the LAN (a namespace of the test's own, joined by a veth pair)
// may watch the dashboard but not re-aim it: only this PC, or the machine at
// the stored address, may save. What a request says of itself (X-Real-IP, an
// Origin of this PC's) changes nothing.
TEST(Lan, OnlyThisPcOrTheMachineMayChangeTheAddressAndTheLanMayWatch) {
    SilentHost lan;
    ASSERT_TRUE(lan.ok()) << "a network namespace and a veth pair need root and ip(8)";
    FakeMachine machine;
    // Listens on all interfaces, since a server bound to loopback alone could not be reached from
    // the other namespace.
    LocalServer server({}, [](ServerContext& c) { return make_router(c); }, "0.0.0.0");
    server.point_at("127.0.0.1", machine.port());
    const std::string port = std::to_string(server.port());
    const std::string here = lan.here_address() + ":" + port;
    // `host` is only the address written in the form; who is asking is decided by where the
    // request is sent from. The Host header names this PC's LAN address each time, so it makes no
    // difference between the cases.
    const auto save = [&](const std::string& host, const std::string& extra) {
        return post("/settings", here, form, "Connection: close\r\n" + extra, "bot_host=" + host + "&bot_port=8081");
    };
    const int rows = settings_rows(server.folder().db());
    // The request as it is, then with an Origin that matches its Host, then with a header claiming
    // to come from loopback.
    for (const std::string& extra : {std::string(), "Origin: http://" + here + "\r\n", std::string("X-Real-IP: 127.0.0.1\r\n")}) {
        SCOPED_TRACE(extra);
        const std::string got = lan.exchange_from_inside(lan.here_address(), server.port(), save("127.0.0.1", extra));
        EXPECT_EQ(status_of(got), 403) << got;
        // Requests from other sites get 403 as well, so the text is checked to make sure that this
        // rule is the one that refused.
        EXPECT_NE(got.find("only on the PC that runs the add-on"), std::string::npos) << got;
    }
    EXPECT_EQ(settings_rows(server.folder().db()), rows) << "nothing stored from the LAN";

    // Watching from the LAN: the form, the state, the pages and the machine's data.
    for (const char* target : {"/settings", "/status", "/index.html", "/api/v3/json/query/machine_info"}) {
        const std::string got = lan.exchange_from_inside(lan.here_address(), server.port(),
                                                         get(target, here, "Connection: close\r\n"));
        EXPECT_EQ(status_of(got), 200) << target << "\n" << got.substr(0, 300);
    }

    // This PC saves, by its loopback and by its address on the LAN (machines
    // on loopback where nothing listens: the link's attempts stay on this PC).
    EXPECT_EQ(status_of(exchange_at("127.0.0.1", server.port(), save("127.0.0.5", ""), 15000)), 303);
    EXPECT_EQ(status_of(exchange_at(lan.here_address(), server.port(), save("127.0.0.6", ""), 15000)), 303);
    EXPECT_EQ(settings_rows(server.folder().db()), rows + 2);

    // The machine at the stored address may save too (a proxy in front of the
    // dashboard is the machine's own).
    server.point_at(lan.address(), 8081);
    // The same sender was refused above. Only the stored address has changed since, and it now
    // equals the sender's own.
    const std::string got = lan.exchange_from_inside(lan.here_address(), server.port(), save(lan.address(), ""), 15000);
    EXPECT_EQ(status_of(got), 303) << got;
    // Two more rows than before: point_at stores one for the new address and the accepted save
    // adds the other.
    EXPECT_EQ(settings_rows(server.folder().db()), rows + 4);
    stop_link(server.link());
}
