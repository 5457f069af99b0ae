#include "fake_machine.hpp"
#include "support/helpers.hpp"
#include "local_server.hpp"
#include "silent_host.hpp"
#include "ws_peer.hpp"

#include "machine/link/ws_link.hpp"
#include "machine/state/link_status.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>

namespace {

struct Row {
    std::string ip, settings;
};

// Reads through a connection of its own, oldest row first, so back() is the latest save.
std::vector<Row> rows(const std::filesystem::path& file) {
    std::vector<Row> out;
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "select ip, settings from settings order by id", -1, &st, nullptr);
    // The text SQLite returns is only valid until the next step or finalize, so each row is copied
    // into strings at once.
    while (sqlite3_step(st) == SQLITE_ROW)
        out.push_back({reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                       reinterpret_cast<const char*>(sqlite3_column_text(st, 1))});
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// The mark a save's redirect sets for the page it leads to, or "" when its
// cookie is not the one that page looks for.
std::string saved_mark(const RawResponse& r) {
    const std::string cookie = r.header("Set-Cookie");
    const std::string head = "pelorin_saved=", tail = "; Path=/settings; Max-Age=60; SameSite=Strict; HttpOnly";
    if (!cookie.starts_with(head) || !cookie.ends_with(tail)) return "";
    return cookie.substr(head.size(), cookie.size() - head.size() - tail.size());
}

class SettingsPage : public testing::Test {
protected:
    LocalServer server;
    WsPeer peer;
    // The `::` is needed: inside the class, the member's name hides the free function.
    std::vector<Row> rows() { return ::rows(server.folder().db()); }
    // Runs before the members are destroyed, also after a failed assertion, so the link stops
    // while peer and server still exist.
    void TearDown() override { stop_link(server.link()); }
};

}  // namespace

TEST_F(SettingsPage, FreshDatabaseShowsTheDefaultAddress) {
    RawResponse r = http_raw(server.port(), http_get_request("/settings"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.header("Cache-Control"), "no-cache, no-store, must-revalidate");
    EXPECT_NE(r.body.find(std::string("<div>built at: ") + LocalServer::build_time + "</div><div>using: localhost:8081</div>"),
              std::string::npos)
        << r.body;
    EXPECT_NE(r.body.find(R"(name="bot_host" value="localhost">)"), std::string::npos);
    // A new database already holds one row, the default.
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].ip, "localhost");
}

TEST_F(SettingsPage, ASaveStoresTheRowAndRepointsTheLinkAtOnce) {
    server.point_at("127.0.0.1", unused_port());
    server.link().start_ws_loop();
    const std::string body = "bot_host=127.0.0.1&bot_port=" + std::to_string(peer.port());
    RawResponse r = http_raw(server.port(), form_post(body), 15000);
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.header("Location"), "/settings");
    EXPECT_EQ(r.header("Expires"), "0");
    EXPECT_TRUE(WsPeer::eventually([&] { return peer.open_connections() == 1; }, 5000)) << "the link follows the new address";
    auto all = rows();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all.back().ip, "127.0.0.1");
    EXPECT_EQ(all.back().settings, R"({"bot_host":"127.0.0.1","bot_port":)" + std::to_string(peer.port()) + "}");
    RawResponse page = http_raw(server.port(), http_get_request("/settings"));
    EXPECT_NE(page.body.find("using: 127.0.0.1:" + std::to_string(peer.port()) + "<"), std::string::npos);
    EXPECT_EQ(page.body.find("id=\"saved\""), std::string::npos) << "a page not reached by a save says nothing of one";

    // The page the save leads back to says, once, that the address was saved;
    // the browser is told by a cookie that it came from the save.
    const std::string mark = saved_mark(r);
    ASSERT_FALSE(mark.empty()) << r.header("Set-Cookie");
    RawResponse after = http_raw(server.port(), http_get_request("/settings", "Cookie: a=b; pelorin_saved=" + mark + "\r\n"));
    const std::string saved = "<p id=\"saved\" role=\"status\">Saved: the machine's address is now 127.0.0.1:" +
                              std::to_string(peer.port()) + ".</p>";
    EXPECT_TRUE(after.body.ends_with(saved)) << after.body;
    EXPECT_EQ(after.header("Set-Cookie").rfind("pelorin_saved=; Path=/settings; Max-Age=0", 0), 0u);

    // The address of a proxy in front, and an escaped host shown but stored as typed.
    r = http_raw(server.port(), form_post("bot_host=a%22b%3Cc%3E&bot_port=1", "X-Real-IP: 203.0.113.7\r\n"), 15000);
    EXPECT_EQ(r.status, 303);
    all = rows();
    EXPECT_EQ(all.back().ip, "203.0.113.7");
    EXPECT_EQ(all.back().settings, R"({"bot_host":"a\"b<c>","bot_port":1})");
    page = http_raw(server.port(), http_get_request("/settings"));
    EXPECT_NE(page.body.find("using: a&quot;b&lt;c&gt;:1<"), std::string::npos) << page.body;
}

// Any other service on localhost may set a cookie of the same name (cookies
// are not kept apart by port), with a path that the page's clearing does not
// reach: the line says only what a save of this run did, once.
TEST_F(SettingsPage, TheSavedLineSaysOnlyWhatASaveOfThisRunDid) {
    server.point_at("127.0.0.1", peer.port());
    const std::string body = "bot_host=127.0.0.1&bot_port=" + std::to_string(peer.port());
    const std::string mark = saved_mark(http_raw(server.port(), form_post(body), 15000));
    EXPECT_EQ(mark.size(), 32u) << "128 bits, in hex";
    const std::string second = saved_mark(http_raw(server.port(), form_post(body), 15000));
    EXPECT_NE(second, mark) << "each save its own";

    // A save of another run of the add-on.
    std::string elsewhere;
    {
        LocalServer other;
        other.point_at("127.0.0.1", peer.port());
        elsewhere = saved_mark(http_raw(other.port(), form_post(body), 15000));
        stop_link(other.link());
    }
    ASSERT_FALSE(elsewhere.empty());

    const auto visit = [&](const std::string& cookies, const std::string& extra = "") {
        return http_raw(server.port(), http_get_request("/settings", "Cookie: " + cookies + "\r\n" + extra));
    };
    const std::string planted[] = {"pelorin_saved=1", "pelorin_saved=" + std::string(32, '0'),
                                   "pelorin_saved=" + elsewhere, "pelorin_saved=" + mark.substr(0, 31),
                                   "pelorin_saved=" + mark + "0", "pelorin_saved=" + mark.substr(0, 31) + "; pelorin_saved=1"};
    for (const auto& cookies : planted)
        for (int visits = 0; visits < 3; ++visits) {
            RawResponse page = visit(cookies);
            EXPECT_EQ(page.status, 200);
            EXPECT_EQ(page.body.find("id=\"saved\""), std::string::npos) << cookies;
            EXPECT_EQ(page.header("Set-Cookie"), "pelorin_saved=; Path=/settings; Max-Age=0; SameSite=Strict") << cookies;
        }

    // This run's mark beside a planted one (the browser sends both), in the
    // page's language; then never again.
    RawResponse zh = visit("pelorin_saved=" + mark + "; pelorin_saved=1", "Accept-Language: zh\r\n");
    EXPECT_TRUE(zh.body.ends_with("<p id=\"saved\" role=\"status\">已保存：机器地址现在是 127.0.0.1:" +
                                  std::to_string(peer.port()) + "。</p>"))
        << zh.body;
    EXPECT_EQ(zh.header("Set-Cookie"), "pelorin_saved=; Path=/settings; Max-Age=0; SameSite=Strict");
    EXPECT_EQ(visit("pelorin_saved=" + mark).body.find("id=\"saved\""), std::string::npos) << "taken once";
    EXPECT_NE(visit("pelorin_saved=1; pelorin_saved=" + second).body.find("id=\"saved\""), std::string::npos)
        << "the other save's mark still good";
}

TEST_F(SettingsPage, RefusedFormsStoreNothingAndLeaveTheLinkAlone) {
    server.point_at("127.0.0.1", peer.port());
    server.link().start_ws_loop();
    ASSERT_TRUE(WsPeer::eventually([&] { return peer.open_connections() == 1; }, 5000));
    struct Case {
        std::string raw;
        int status;
    };
    const Case cases[] = {
        {form_post("bot_host=x&bot_port=65536"), 422},
        {form_post("bot_host=x&bot_port=-1"), 422},
        {form_post("bot_host=x&bot_port=80a"), 422},
        {form_post("bot_host=x&bot_port="), 422},
        {form_post("bot_host=x&bot_port=1&bot_name=x"), 422},
        {form_post("bot_host=e&bot_port=6&=x"), 422},
        {form_post("bot_host=127.0.0.1%3A8081%2Finternal%2Fadmin%3Fx%3D&bot_port=1"), 422},
        {form_post("bot_host=x=y&bot_port=1"), 400},
        {form_post(R"({"bot_host":"x","bot_port":1})", "", "application/json"), 404},
        {form_post("bot_host=x&bot_port=1", "Origin: http://evil.example\r\n"), 403},
        {form_post("bot_host=x&bot_port=1", "Origin: null\r\n"), 403},
    };
    // Taken after the link is set up, so the checks compare against whatever rows exist by then.
    const auto before = rows().size();
    for (const auto& c : cases) EXPECT_EQ(http_raw(server.port(), c.raw).status, c.status) << c.raw;
    EXPECT_EQ(rows().size(), before);
    EXPECT_EQ(peer.connections(), 1) << "no restart";
    EXPECT_TRUE(peer.close_codes().empty());

    // The add-on's own page posts with its own origin.
    const std::string body = "bot_host=127.0.0.1&bot_port=" + std::to_string(peer.port()) + "&_method=post";
    EXPECT_EQ(http_raw(server.port(), form_post(body, "Origin: http://localhost:8082\r\n"), 15000).status, 303);
    EXPECT_EQ(rows().size(), before + 1);
    // The saved address equals the one already in use, yet the link connects a second time: an
    // accepted save restarts it regardless.
    EXPECT_TRUE(WsPeer::eventually([&] { return peer.connections() == 2; }, 5000));
}

TEST_F(SettingsPage, TheAddOnsOwnAddressIsNotTheMachines) {
    server.point_at("127.0.0.1", peer.port());
    const std::string own = std::to_string(server.port());
    std::vector<std::string> hosts = {"localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "0.0.0.0", "%5B%3A%3A1%5D",
                                      "%5B%3A%3Affff%3A127.0.0.1%5D"};
    // Addresses this test gives an interface of this PC: known here, not read
    // back through the code under test.
    SilentHost lan;
    ASSERT_TRUE(lan.ok()) << "needs root";
    ASSERT_FALSE(lan.here_address6().empty()) << "no IPv6 address could be given";
    hosts.push_back(lan.here_address());
    hosts.push_back("%5B" + lan.here_address6() + "%5D");
    // The name the kernel has for this PC.
    std::string name;
    std::getline(std::ifstream("/proc/sys/kernel/hostname"), name);
    ASSERT_FALSE(name.empty());
    hosts.push_back(name);
    const auto before = rows().size();
    for (const auto& host : hosts)
        EXPECT_EQ(http_raw(server.port(), form_post("bot_host=" + host + "&bot_port=" + own)).status, 422) << host;
    EXPECT_EQ(rows().size(), before) << "nothing stored";
    // Its neighbour on that net, with the same port, is another PC: accepted.
    EXPECT_EQ(http_raw(server.port(), form_post("bot_host=" + lan.address() + "&bot_port=" + own), 15000).status, 303)
        << lan.address();
    EXPECT_EQ(rows().size(), before + 1);
    // The same host on another port is a machine on this PC: accepted.
    EXPECT_EQ(http_raw(server.port(), form_post("bot_host=localhost&bot_port=" + std::to_string(peer.port())), 15000).status,
              303);
    EXPECT_EQ(rows().size(), before + 2);
}

// Outside text in the block under the form (the machine's host, a system's
// reason, a call's path) is shown as text, on the page and on a refused form
// alike: its markup escaped, its controls as the log shows them.
TEST_F(SettingsPage, TheStateBlockShowsOutsideTextAsText) {
    server.point_at("m<b>&\"x", 9);
    auto& board = server.link().status();
    board.attempting("m<b>&\"x:9");
    board.attempt_failed(Error{"connect: \x1b[2J<script>alert(1)</script>\xe2\x80\xae" "gnp.exe\x07"});
    board.call_failed("/api/v3/<i>\x01", Error{"read: \xc2\x85<img src=x>"});
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"the page", http_get_request("/settings"), 200},
        {"a refused form", form_post("bot_host=x&bot_port=65536"), 422},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawResponse r = http_raw(server.port(), c.request);
        ASSERT_EQ(r.status, c.status);
        const auto from = r.body.find("<div id=\"link-status\"");
        const auto to = r.body.find("<script src=\"/settings.js\">");
        ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << r.body;
        const std::string block = r.body.substr(from, to - from);
        for (const char* shown : {"not connected to m&lt;b&gt;&amp;&quot;x:9: ",
                                  "(connect: \\x1b[2J&lt;script&gt;alert(1)&lt;/script&gt;\\u{202e}gnp.exe\\x07; since ",
                                  "last failed call: /api/v3/&lt;i&gt;\\x01 at ", "(read: \\u{85}&lt;img src=x&gt;)"})
            EXPECT_NE(block.find(shown), std::string::npos) << shown << "\n" << block;
        for (const char* raw : {"<b>", "<script>", "<i>", "<img", "\xe2\x80\xae", "\xc2\x85"})
            EXPECT_EQ(block.find(raw), std::string::npos) << raw;
        EXPECT_TRUE(std::none_of(block.begin(), block.end(), [](char ch) { return ch >= 0 && ch < 0x20; }))
            << "a control byte in " << block;
    }
}

// Once the program's end has begun a save changes nothing, and says why in
// the page's language.
TEST_F(SettingsPage, ASaveAfterTheEndIsRefusedAsTheAddOnEnding) {
    server.point_at("127.0.0.1", peer.port());
    server.link().start_ws_loop();
    ASSERT_TRUE(WsPeer::eventually([&] { return peer.open_connections() == 1; }, 5000));
    server.link().end_for_good();
    const auto before = rows().size();
    const std::string body = "bot_host=127.0.0.1&bot_port=" + std::to_string(unused_port());
    struct Case {
        const char* language;
        const char* says;
    };
    const Case cases[] = {{"en", "the add-on is ending\n"}, {"zh-CN,zh;q=0.9", "本插件正在退出\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        RawResponse r = http_raw(server.port(), form_post(body, std::string("Accept-Language: ") + c.language + "\r\n"), 15000);
        EXPECT_EQ(r.status, 503);
        EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
        EXPECT_EQ(r.body, c.says);
    }
    EXPECT_EQ(rows().size(), before) << "nothing stored";
    EXPECT_EQ(peer.connections(), 1) << "the link stays down";
}
