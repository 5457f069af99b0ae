// The pages' push channel: a WebSocket at /live that greets a page with the
// link's state and then pushes every change and every message of the machine,
// behind the same doors as /status.
#include "fake_machine.hpp"
#include "local_server.hpp"
#include "support/helpers.hpp"
#include "support/time_bounds.hpp"
#include "silent_host.hpp"
#include "ws_peer.hpp"
#include "machine/state/link_status.hpp"
#include "web/status_routes.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using json = nlohmann::json;

// A page's side of the channel, read with a time limit.
class Page {
public:
    // `receive_buffer`: the socket's, set before it connects, so that a page
    // that reads nothing stops its server's writes soon.
    explicit Page(std::uint16_t port, const std::string& language = "", int receive_buffer = 0)
        : Page(port, From{}, language, receive_buffer) {}
    // From `address`, on `socket` when one is given (made elsewhere: another PC's).
    struct From {
        std::string address = "127.0.0.1";
        int socket = -1;
    };
    Page(std::uint16_t port, const From& from, const std::string& language = "", int receive_buffer = 0) : ws_(io_) {
        const std::string& address = from.address;
        const int socket = from.socket;
        auto& stream = beast::get_lowest_layer(ws_);
        if (socket >= 0) stream.socket().assign(net::ip::tcp::v4(), socket);
        if (receive_buffer > 0) {
            if (!stream.socket().is_open()) stream.socket().open(net::ip::tcp::v4());
            stream.socket().set_option(net::socket_base::receive_buffer_size(receive_buffer));
        }
        stream.connect({net::ip::make_address(address), port});
        ws_.set_option(websocket::stream_base::decorator([language](websocket::request_type& req) {
            if (!language.empty()) req.set(beast::http::field::accept_language, language);
            req.set(beast::http::field::origin, "http://localhost:8082");
        }));
        ws_.handshake("localhost:8082", "/live");
    }
    // The next message, or null after `ms`.
    json next(int ms = 5000) {
        beast::flat_buffer buffer;
        if (read(buffer, std::chrono::milliseconds(ms))) return nullptr;
        return json::parse(beast::buffers_to_string(buffer.data()));
    }
    // Messages until one holds, or null after `ms` in all.
    template <class Holds>
    json until(Holds holds, int ms = 8000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            json m = next(static_cast<int>(std::max<long long>(1, left.count())));
            if (m.is_null()) return nullptr;
            if (holds(m)) return m;
        }
        return nullptr;
    }

    // True once the server has closed the channel (what was sent before is read first).
    bool closed(int ms = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            beast::flat_buffer buffer;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (const auto ec = read(buffer, std::max(left, std::chrono::milliseconds(1)))) return ec != beast::error::timeout;
        }
        return false;
    }

private:
    // The stream's time limit holds only for its asynchronous reads (a plain
    // read would wait for good); at the limit the connection is closed.
    beast::error_code read(beast::flat_buffer& buffer, std::chrono::milliseconds limit) {
        beast::error_code got = net::error::would_block;
        beast::get_lowest_layer(ws_).expires_after(limit);
        ws_.async_read(buffer, [&got](beast::error_code ec, std::size_t) { got = ec; });
        io_.restart();
        io_.run();
        return got;
    }

    net::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
};

// A page that opened its channel and was greeted; false when the server refused it.
bool greeted(std::uint16_t port, std::vector<std::unique_ptr<Page>>& into, const std::string& address = "127.0.0.1",
             int socket = -1) {
    try {
        auto page = std::make_unique<Page>(port, Page::From{address, socket});
        if (page->next()["type"] != "state") return false;
        into.push_back(std::move(page));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

template <class Holds>
bool comes_true(Holds holds, std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string upgrade_request(const std::string& extra) {
    return "GET /live HTTP/1.1\r\nHost: localhost:8082\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
           extra + "\r\n";
}

class Live : public testing::Test {
protected:
    LocalServer server;
    ~Live() override {
        server.link().stop_ws_loop();
        server.link().join_ws_loop();
    }
};

TEST_F(Live, APageIsGreetedWithTheStateAndToldEachChangeInItsLanguage) {
    const std::uint16_t nobody = unused_port();
    server.point_at("127.0.0.1", nobody);
    Page en(server.port()), zh(server.port(), "zh-CN,zh;q=0.9");
    const json first = en.next();
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(first["type"], "state");
    EXPECT_EQ(first["version"], LocalServer::version);
    EXPECT_EQ(zh.next()["type"], "state");

    // Nothing asked: the change comes to both pages by itself.
    server.link().start_ws_loop();
    const auto down = [](const json& m) { return m["type"] == "state" && m["state"] == "not connected"; };
    const json en_down = en.until(down), zh_down = zh.until(down);
    ASSERT_TRUE(en_down.is_object());
    ASSERT_TRUE(zh_down.is_object());
    EXPECT_EQ(en_down["last_failure"]["kind"], "refused");
    EXPECT_EQ(en_down["machine"], "127.0.0.1:" + std::to_string(nobody));
    EXPECT_EQ(en_down["last_failure"]["reason"], "connect: Connection refused");
    EXPECT_EQ(en_down["summary"][0].get<std::string>().rfind("machine: not connected to 127.0.0.1:", 0), 0u);
    EXPECT_EQ(zh_down["summary"][0].get<std::string>().rfind("机器：未连接到 127.0.0.1:", 0), 0u);

    // A page that opens now is greeted with the state of the moment.
    Page late(server.port());
    const json greeting = late.next();
    EXPECT_EQ(greeting["state"], "not connected");
    EXPECT_EQ(greeting["last_failure"]["kind"], "refused");
}

// A save of B over A: from the save on, no state message names A (the link's
// restart was once told as "connecting" to the old address).
TEST_F(Live, AfterASaveOfAnotherAddressNoStateMessageNamesTheOldOne) {
    WsPeer a, b;
    server.point_at("127.0.0.1", a.port());
    server.link().start_ws_loop();
    Page page(server.port());
    const std::string at_a = "127.0.0.1:" + std::to_string(a.port()), at_b = "127.0.0.1:" + std::to_string(b.port());
    ASSERT_TRUE(page.until([&](const json& m) { return m["state"] == "connected" && m["machine"] == at_a; }).is_object());

    const RawResponse save = http_raw(server.port(), form_post("bot_host=127.0.0.1&bot_port=" + std::to_string(b.port())));
    ASSERT_EQ(save.status, 303) << save.body;
    std::vector<std::string> told;
    const json up = page.until([&](const json& m) {
        if (m["type"] == "state") told.push_back(m["state"].get<std::string>() + " " + m["machine"].get<std::string>());
        return m["state"] == "connected" && m["machine"] == at_b;
    });
    ASSERT_TRUE(up.is_object()) << testing::PrintToString(told);
    for (const auto& line : told) EXPECT_EQ(line.find(at_a), std::string::npos) << line;
}

TEST_F(Live, TheMachinesMessagesReachEveryOpenPage) {
    WsPeer machine;
    server.point_at("127.0.0.1", machine.port());
    std::vector<std::unique_ptr<Page>> pages;
    for (int i = 0; i < 20; ++i) pages.push_back(std::make_unique<Page>(server.port()));
    server.link().start_ws_loop();
    for (auto& page : pages)
        ASSERT_TRUE(page->until([](const json& m) { return m["state"] == "connected"; }).is_object());

    // The link may read its handshake's answer before the machine's side has
    // taken the connection up: what it sends goes to connections it holds.
    ASSERT_TRUE(WsPeer::eventually([&] { return machine.open_connections() == 1; }, test_time::slack_ms(5000)));
    machine.send_text(R"({"action":"contact_end","error":null})");
    machine.send_text(R"({"action":"job_start","error":"tray empty"})");
    machine.send_text("not json");
    for (auto& page : pages) {
        const auto event = [](const json& m) { return m["type"] == "event"; };
        EXPECT_EQ(page->until(event), (json{{"type", "event"}, {"action", "contact_end"}, {"error", nullptr}}));
        EXPECT_EQ(page->until(event), (json{{"type", "event"}, {"action", "job_start"}, {"error", "tray empty"}}));
        EXPECT_EQ(page->until(event), (json{{"type", "event"}, {"action", nullptr}, {"error", nullptr}}));
    }
}

TEST_F(Live, BehindTheSameDoorsAsStatus) {
    struct Case {
        std::string extra;
        int status;
    };
    const Case cases[] = {
        {"Origin: http://localhost:8082\r\n", 101},
        {"", 101},  // no browser page: a script on this PC
        {"Origin: http://attacker.example\r\n", 403},
        {"Origin: http://localhost:8082\r\nSec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: websocket\r\n", 403},
    };
    for (const auto& c : cases) EXPECT_EQ(http_raw(server.port(), upgrade_request(c.extra), 3000).status, c.status) << c.extra;
    RawResponse rebound = http_raw(server.port(),
                                   "GET /live HTTP/1.1\r\nHost: attacker.example\r\nUpgrade: websocket\r\nConnection: "
                                   "Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
                                   3000);
    EXPECT_EQ(rebound.status, 403);
    // Without the upgrade it is an ordinary address that serves nothing.
    EXPECT_EQ(http_raw(server.port(), http_get_request("/live")).status, 404);
}

// The server's end may come in any order: here its route context (and the hub
// in it) goes first, while a page is still open on a runtime that has not been
// torn down. The page's session ends after the hub it sat in.
TEST(LiveEnd, APageLeftOpenMayOutliveTheHubItSatIn) {
    auto server = std::make_unique<LocalServer>();
    server->point_at("127.0.0.1", unused_port());
    Page page(server->port());
    ASSERT_EQ(page.next()["type"], "state");
    ASSERT_TRUE(comes_true([&] { return server->live().subscribers() == 1; }, test_time::slack(std::chrono::seconds(2))));
    server.reset();
    EXPECT_TRUE(page.closed());
}

TEST_F(Live, EachServerHasItsOwnSeatsAndAClosedPageGivesItsSeatBack) {
    server.point_at("127.0.0.1", unused_port());
    const std::size_t seats = server.live().rules().seats;
    ASSERT_EQ(seats, LiveRules{}.seats);
    std::vector<std::unique_ptr<Page>> pages;
    for (std::size_t i = 0; i < seats; ++i) ASSERT_TRUE(greeted(server.port(), pages)) << "page " << i;
    EXPECT_FALSE(greeted(server.port(), pages)) << "one page more than there are seats";
    EXPECT_EQ(server.live().seats_taken(), seats);

    // Another server in the same process has seats of its own.
    LocalServer other;
    other.point_at("127.0.0.1", unused_port());
    std::vector<std::unique_ptr<Page>> elsewhere;
    EXPECT_TRUE(greeted(other.port(), elsewhere));

    pages.pop_back();
    ASSERT_TRUE(comes_true([&] { return server.live().seats_taken() < seats; }, test_time::slack(std::chrono::seconds(3))));
    EXPECT_TRUE(greeted(server.port(), pages));
    EXPECT_FALSE(greeted(server.port(), pages));
}

// A server with only the push channel, on a hub of its own whose rules the test chooses.
class LiveOnly {
public:
    explicit LiveOnly(LiveRules rules)
        : hub_(board_, "1.0", [] { return std::string("127.0.0.1:8081"); }, rules) {
        auto made = HttpServer::listen("127.0.0.1", 0, 2);
        if (!made) throw std::runtime_error(made.error().text);
        server_ = std::move(*made);
        router_.upgrade(live_path, live_route(hub_));
        thread_ = std::thread([this] { server_->serve(router_); });
    }
    ~LiveOnly() {
        server_->stop();
        thread_.join();
    }
    std::uint16_t port() const { return server_->port(); }
    LinkStatusBoard& board() { return board_; }
    LiveHub& hub() { return hub_; }

private:
    LinkStatusBoard board_;
    LiveHub hub_;
    Router router_;
    std::unique_ptr<HttpServer> server_;
    std::thread thread_;
};

LiveRules unpaced() {
    LiveRules rules;
    rules.event_burst = 1'000'000;
    rules.event_gap = std::chrono::milliseconds(1);
    return rules;
}

TEST(LiveQueue, APageThatReadsNothingIsDroppedAndThePagesThatReadGetEverything) {
    LiveOnly live(unpaced());
    Page reader(live.port());
    Page stalled(live.port(), "", 4096);
    ASSERT_EQ(reader.next()["type"], "state");
    ASSERT_TRUE(comes_true([&] { return live.hub().subscribers() == 2; }, test_time::slack(std::chrono::seconds(2))));

    // The stalled page's socket fills; then its messages wait in its queue
    // until there are too many.
    const std::string error(LiveHub::error_bytes, 'x');
    const std::string text = json{{"action", "job_start"}, {"error", error}}.dump();
    int sent = 0;
    constexpr int at_most = 200'000;
    while (live.hub().subscribers() == 2 && sent < at_most) {
        live.board().event_arrived(text);
        ++sent;
        const json m = reader.next();
        ASSERT_TRUE(m.is_object()) << "message " << sent;
        ASSERT_EQ(m["error"], error);
    }
    ASSERT_LT(sent, at_most) << "the stalled page was never dropped";
    EXPECT_GE(sent, static_cast<int>(live_queue_limit)) << "dropped before its queue was full";
    EXPECT_EQ(live.hub().subscribers(), 1u);
    EXPECT_TRUE(stalled.closed(test_time::slack_ms(5000)));

    // The one that reads is still told.
    live.board().event_arrived(R"({"action":"contact_end","error":null})");
    EXPECT_EQ(reader.next()["action"], "contact_end");
}

TEST(LiveEvents, APageGetsWhatItNeedsOfAnEventNotTheWholeOfIt) {
    LiveOnly live(unpaced());
    Page page(live.port());
    ASSERT_EQ(page.next()["type"], "state");
    ASSERT_TRUE(comes_true([&] { return live.hub().subscribers() == 1; }, test_time::slack(std::chrono::seconds(2))));
    struct Case {
        std::string action, error;
        std::string action_told, error_told;
    };
    const std::string big(4 * 1024 * 1024, 'a');
    const std::string wide = std::string(LiveHub::action_bytes - 1, 'b') + "\u00e9";  // é across the cut
    const Case cases[] = {
        {"contact_end", "", "contact_end", ""},
        {big, std::string(100'000, 'e'), std::string(LiveHub::action_bytes, 'a'), std::string(LiveHub::error_bytes, 'e')},
        {wide, "", std::string(LiveHub::action_bytes - 1, 'b'), ""},
    };
    for (const auto& c : cases) {
        live.board().event_arrived(R"({"action":")" + c.action + R"(","error":)" +
                                   (c.error.empty() ? std::string("null") : "\"" + c.error + "\"") + "}");
        const json m = page.next();
        ASSERT_TRUE(m.is_object());
        EXPECT_EQ(m["action"], c.action_told) << c.action.size();
        if (c.error_told.empty()) EXPECT_TRUE(m["error"].is_null());
        else EXPECT_EQ(m["error"], c.error_told);
    }
}

// A machine that sends events as fast as it can: past a burst, the pages are
// told one every gap, and what a flood holds of a contact's end is not lost.
TEST(LiveEvents, AFloodIsSummedUpAndItsContactEndStillArrives) {
    LiveRules rules;
    rules.event_burst = 4;
    rules.event_gap = std::chrono::milliseconds(100);
    LiveOnly live(rules);
    Page page(live.port());
    ASSERT_EQ(page.next()["type"], "state");
    ASSERT_TRUE(comes_true([&] { return live.hub().subscribers() == 1; }, test_time::slack(std::chrono::seconds(2))));

    const auto started = std::chrono::steady_clock::now();
    constexpr int flood = 2000;
    for (int i = 0; i < flood; ++i)
        live.board().event_arrived(i == flood / 2 ? R"({"action":"contact_end"})"
                                                  : R"({"action":"job_start","error":")" + std::to_string(i) + "\"}");
    const auto took = std::chrono::steady_clock::now() - started;
    std::vector<json> told;
    for (json m = page.next(1000); m.is_object(); m = page.next(1000)) told.push_back(m);
    const auto turns = std::chrono::duration_cast<std::chrono::milliseconds>(took + std::chrono::seconds(1)) / rules.event_gap;
    ASSERT_FALSE(told.empty());
    EXPECT_LE(told.size(), static_cast<std::size_t>(rules.event_burst + turns + 1)) << "every event copied";
    EXPECT_LT(told.size(), static_cast<std::size_t>(flood) / 4);
    const bool contact_end = std::any_of(told.begin(), told.end(), [](const json& m) { return m["action"] == "contact_end"; });
    EXPECT_TRUE(contact_end) << "the contact's end in the flood was lost";
    // The first ones came as they came.
    for (int i = 0; i < rules.event_burst; ++i) EXPECT_EQ(told[static_cast<std::size_t>(i)]["error"], std::to_string(i));
}

// Another PC (a namespace of the test's own, joined by a veth pair) that opens
// channel after channel and keeps them: it gets its share and no more, and the
// operator's pages on this PC are still greeted.
TEST(LiveLan, AnotherPcCannotTakeTheSeatsOfThisPcsPages) {
    SilentHost lan;
    ASSERT_TRUE(lan.ok()) << "a network namespace and a veth pair need root and ip(8)";
    LocalServer server({}, [](ServerContext& c) { return make_router(c); }, "0.0.0.0");
    server.point_at("127.0.0.1", unused_port());
    const LiveRules& rules = server.live().rules();
    std::vector<std::unique_ptr<Page>> theirs, ours;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < rules.per_other_pc + 8; ++i) {
        const int socket = lan.tcp_socket_inside();
        ASSERT_GE(socket, 0);
        if (greeted(server.port(), theirs, lan.here_address(), socket)) ++taken;
    }
    EXPECT_EQ(taken, rules.per_other_pc) << "what one other PC may hold";
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(greeted(server.port(), ours)) << "this PC's page " << i;
    // By this PC's own address on the LAN, too.
    EXPECT_TRUE(greeted(server.port(), ours, lan.here_address()));
    stop_link(server.link());
}

// The rules on a hub of their own, with peers named as the route names them.
TEST(LiveHubSeats, ThisPcsSeatsAreKeptAndAnIdlePageGivesUpItsSeatOnlyWhenOneIsNeeded) {
    LinkStatusBoard board;
    LiveRules rules;
    rules.seats = 8;
    rules.kept_for_this_pc = 3;
    rules.per_other_pc = 2;
    rules.idle = std::chrono::hours(1);
    auto hub = std::make_unique<LiveHub>(board, "1.0", [] { return std::string(); }, rules);
    struct Held {
        LiveHub::Seat seat;
        std::string peer;
        bool ended = false;
    };
    std::vector<std::unique_ptr<Held>> held;
    const auto take = [&](const std::string& peer, bool this_pc) {
        auto h = std::make_unique<Held>();
        h->seat = hub->take_seat(peer, this_pc);
        if (!h->seat) return false;
        h->peer = peer;
        Held* at = h.get();
        hub->subscribe(h->seat, Language::en, [](const LiveHub::Message&) {}, [at] { at->ended = true; });
        held.push_back(std::move(h));
        return true;
    };
    EXPECT_TRUE(take("198.18.0.2", false));
    EXPECT_TRUE(take("198.18.0.2", false));
    EXPECT_FALSE(take("198.18.0.2", false)) << "one other PC past its share";
    EXPECT_TRUE(take("198.18.0.3", false));
    EXPECT_TRUE(take("198.18.0.3", false));
    EXPECT_TRUE(take("198.18.0.4", false));
    EXPECT_FALSE(take("198.18.0.5", false)) << "other PCs in the seats kept for this PC";
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(take("127.0.0.1", true)) << i;
    EXPECT_EQ(hub->seats_taken(), rules.seats);
    EXPECT_FALSE(take("127.0.0.1", true)) << "full, and nobody idle long enough";
    for (const auto& h : held) EXPECT_FALSE(h->ended);
    EXPECT_EQ(hub->seats_taken(), rules.seats);

    // Idle at once (each page here was sent nothing since its greeting). Another
    // PC at its share gives up its own page idle longest, not anyone else's.
    rules.idle = std::chrono::milliseconds(0);
    hub = std::make_unique<LiveHub>(board, "1.0", [] { return std::string(); }, rules);
    held.clear();
    ASSERT_TRUE(take("198.18.0.2", false));
    ASSERT_TRUE(take("198.18.0.2", false));
    ASSERT_TRUE(take("198.18.0.3", false));
    ASSERT_TRUE(take("198.18.0.2", false));
    EXPECT_TRUE(held[0]->ended);
    EXPECT_FALSE(held[1]->ended);
    EXPECT_FALSE(held[2]->ended) << "another PC's page";
    // Full: a page of this PC's takes the seat of another PC's page (the one
    // idle longest) before one of its own.
    for (const char* peer : {"198.18.0.4", "198.18.0.6"}) ASSERT_TRUE(take(peer, false));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(take("127.0.0.1", true));
    ASSERT_EQ(hub->seats_taken(), rules.seats);
    ASSERT_TRUE(take("127.0.0.1", true));
    EXPECT_TRUE(held[1]->ended);
    for (std::size_t i = 2; i < held.size(); ++i) EXPECT_FALSE(held[i]->ended) << i << " " << held[i]->peer;
    EXPECT_EQ(hub->seats_taken(), rules.seats);
}

// The hub without a server: what its seats promise the sessions that hold them.
// A page that subscribes between a change and its publish (its greeting read
// the new state already) is not told that change a second time; the next one
// it is.
// A state message of /live is /status's document with its type: the pages and
// scripts read one shape, in either language and whatever the link went through.
TEST(LiveHubSeats, AStateMessageIsTheStatusDocumentWithItsType) {
    LinkStatusBoard board;
    const std::string saved = "10.0.0.5:8081";
    LiveHub hub(board, "1.0", [&] { return saved; });
    const auto same = [&](const char* when) {
        for (const Language language : {Language::en, Language::zh}) {
            SCOPED_TRACE(std::string(when) + (language == Language::zh ? ", zh" : ", en"));
            json live = json::parse(hub.state_message(language));
            EXPECT_EQ(live["type"], "state");
            const auto at = WallClock::now();
            json status = json::parse(status_json(board.read(), saved, "1.0", at, at, language));
            live.erase("type");
            for (const char* own : {"started", "now", "settings_unreadable"}) EXPECT_EQ(status.erase(own), 1u) << own;
            EXPECT_EQ(live, status);
        }
    };
    same("before any attempt");
    board.attempting(saved);
    board.attempt_failed(Error{"connect: Connection refused", FailureKind::refused});
    same("not connected");
    board.event_arrived(R"({"action":"contact_end"})");
    board.connected();
    same("connected after a failure, with an event");
}

TEST(LiveHubSeats, APageGreetedWithAChangeIsNotToldItAgain) {
    LinkStatusBoard board;
    std::unique_ptr<LiveHub> hub;
    LiveHub::Seat seat;
    std::vector<std::string> told;
    // Runs before the hub's own watcher, as a page's subscription may.
    auto early = board.watch([&](const LinkStatus&) {
        if (seat) return;
        seat = hub->take_seat("127.0.0.1", true);
        hub->subscribe(seat, Language::en, [&](const LiveHub::Message& m) { told.push_back(*m); });
    });
    hub = std::make_unique<LiveHub>(board, "1.0", [] { return std::string("127.0.0.1:8081"); });
    board.attempting("127.0.0.1:8081");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(R"("state":"connecting")"), std::string::npos) << told[0];

    board.connected();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_NE(told[1].find(R"("state":"connected")"), std::string::npos) << told[1];
    early.end();
    seat.leave();
}

TEST(LiveHubSeats, ASinkRunsOutsideTheHubsLockAndNeverAfterItsSeatsEnd) {
    LinkStatusBoard board;
    LiveRules two;
    two.seats = 2;
    auto hub = std::make_unique<LiveHub>(board, "1.0", [] { return std::string("127.0.0.1:8081"); }, two);
    std::vector<std::string> told;
    std::size_t taken_seen = 0;
    LiveHub::Seat a = hub->take_seat("127.0.0.1", true), b = hub->take_seat("127.0.0.1", true);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_FALSE(hub->take_seat("127.0.0.1", true)) << "a third seat on a hub of two";
    // A sink may ask the hub about its seats while it is told: no lock of the hub's is held.
    hub->subscribe(a, Language::en, [&](const LiveHub::Message& m) {
        told.push_back(*m);
        taken_seen = hub->seats_taken();
    });
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find(R"("type":"state")"), std::string::npos);
    board.event_arrived(R"({"action":"contact_end"})");
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(taken_seen, 2u);

    a.leave();
    board.event_arrived(R"({"action":"contact_end"})");
    EXPECT_EQ(told.size(), 2u) << "told after its seat ended";
    EXPECT_EQ(hub->seats_taken(), 1u);
    LiveHub::Seat c = hub->take_seat("127.0.0.1", true);
    EXPECT_TRUE(c) << "the seat given back";

    // Seats still held when the hub goes end without it.
    hub.reset();
    board.event_arrived(R"({"action":"contact_end"})");
    b.leave();
}

}  // namespace
