// What the operator is shown of the link and of failures: /status, the block
// on the settings page, refused forms, and failed calls.
#include "fake_machine.hpp"
#include "local_server.hpp"
#include "support/helpers.hpp"
#include "ws_peer.hpp"

#include "machine/state/link_status.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

// Drives a local server over real HTTP and checks what it tells a person about the machine behind
// it: the JSON of /status, the block under the settings form, the page for a refused form and the
// text of a failed call. gtest builds a new fixture for each test, so a test starts with its own
// server and must set the machine's address itself. Tests about the link then start its loop and
// poll through `status_when`, because attempts run on their own time; the others only send
// requests. `get` hands back the raw answer for checks of headers and text, `status` the parsed
// body.
class OperatorView : public testing::Test {
protected:
    LocalServer server;
    // Runs before the members are destroyed, so the link is stopped while its server still exists,
    // also when an ASSERT has left the test early.
    void TearDown() override { stop_link(server.link()); }

    RawResponse get(const std::string& target, const std::string& extra = "") {
        return http_raw(server.port(), http_get_request(target, extra));
    }
    json status(const std::string& extra = "") {
        RawResponse r = get("/status", extra);
        // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a function
        // returning json can't do. The body is parsed even after another status, and text that is
        // not JSON then makes the parse throw.
        EXPECT_EQ(r.status, 200) << r.head;
        return json::parse(r.body);
    }
    // Polls /status until `holds` or 8 s.
    json status_when(const std::function<bool(const json&)>& holds) {
        json last;
        // The predicate stores each answer before judging it, so after a timeout the caller still
        // gets the newest status, and its own checks fail showing what the server really said.
        WsPeer::eventually([&] { return holds(last = status()); }, 8000);
        return last;
    }
    static std::string address(std::uint16_t port) { return "127.0.0.1:" + std::to_string(port); }
};

}  // namespace

TEST_F(OperatorView, StatusTellsTheLinkTheProgramAndTheStoredAddress) {
    const std::uint16_t nobody = unused_port();
    // The address is set before the loop starts, so the first attempt already goes to the port
    // where nobody listens and fails as refused.
    server.point_at("127.0.0.1", nobody);
    server.link().start_ws_loop();
    // Fetched raw because `status` returns only the body. The caching headers matter to a page
    // that polls: a stored answer would show an old state of the link.
    RawResponse raw = get("/status");
    EXPECT_EQ(raw.header("Content-Type"), "application/json");
    EXPECT_EQ(raw.header("Cache-Control"), "no-cache, no-store, must-revalidate");
    EXPECT_EQ(raw.header("Expires"), "0");

    // The first attempt may not have ended yet. The checks of `last_failure` below rely on this
    // wait.
    json s = status_when([](const json& j) { return j["state"] == "not connected"; });
    EXPECT_EQ(s["state"], "not connected") << s.dump();
    EXPECT_EQ(s["version"], LocalServer::version);
    EXPECT_EQ(s["machine"], address(nobody));
    EXPECT_EQ(s["saved_machine"], address(nobody));
    EXPECT_EQ(s["last_failure"]["reason"], "connect: Connection refused");
    EXPECT_EQ(s["last_failure"]["kind"], "refused");
    EXPECT_EQ(s["last_event"], nullptr);
    EXPECT_EQ(s["last_call_failure"], nullptr);
    for (const char* time : {"started", "now", "since"}) {
        const std::string text = s[time];
        EXPECT_EQ(text.size(), 24u) << time << ": " << text;  // 2026-12-17T20:30:05.123Z
        EXPECT_EQ(text.back(), 'Z') << time;
    }
    // Texts of one fixed width, with the largest unit first and all ending in Z, sort as the times
    // do, so comparing strings is enough.
    EXPECT_LE(s["started"].get<std::string>(), s["now"].get<std::string>());
    const std::string first = s["summary"][0];
    // `rfind(text, 0)` can match only at position 0, so a result of 0 means "starts with". The
    // time after "since " differs on each run, which is why only the start and the end of the line
    // are compared.
    EXPECT_EQ(first.rfind("machine: not connected to " + address(nobody) +
                              ": it refuses the connection (connect: Connection refused; since ",
                          0),
              0u)
        << first;
    // What the link does: a second after each failed attempt, which may itself take
    // the 5 s connect limit, so no fixed pace is promised.
    const std::string pace = "; tried again a second after each failed attempt)";
    // `min` keeps the subtraction from wrapping below zero: a summary of 10 characters gives 10 -
    // 10 = 0, the whole line is compared, and the check fails with the text shown instead of
    // `substr` throwing.
    EXPECT_EQ(first.substr(first.size() - std::min(first.size(), pace.size())), pace) << first;
    // The summary in the asker's language; the record's own fields stay as they are.
    const json zh = status("Accept-Language: zh-CN,zh;q=0.9\r\n");
    const std::string zh_first = zh["summary"][0];
    EXPECT_EQ(zh_first.rfind("机器：未连接到 " + address(nobody) + "：连接被拒绝（connect: Connection refused；自 ", 0), 0u)
        << zh_first;
    const std::string zh_pace = "；每次尝试失败一秒后重试）";
    // `size()` counts bytes, not characters. Both strings are UTF-8, so cutting off as many bytes
    // as the expected ending has still compares like with like.
    EXPECT_EQ(zh_first.substr(zh_first.size() - std::min(zh_first.size(), zh_pace.size())), zh_pace) << zh_first;
    EXPECT_EQ(zh["last_failure"]["kind"], "refused");
    EXPECT_EQ(zh["state"], "not connected");

    // Saved, through the form, to a machine that answers.
    WsPeer peer;
    // The loop is still running against the dead port and is not started again: the saved address
    // has to reach a running link. ASSERT, because without the save the wait below could only time
    // out.
    ASSERT_EQ(http_raw(server.port(), form_post("bot_host=127.0.0.1&bot_port=" + std::to_string(peer.port())), 15000).status,
              303);
    s = status_when([](const json& j) { return j["state"] == "connected"; });
    EXPECT_EQ(s["machine"], address(peer.port())) << s.dump();
    EXPECT_EQ(s["saved_machine"], address(peer.port()));
    EXPECT_EQ(s["summary"][0].get<std::string>().rfind("machine: connected to " + address(peer.port()) + " since ", 0), 0u);
    // `peer` is a local and is gone before TearDown runs, so the stop there would come too late
    // for it. The link is therefore stopped twice in this test.
    stop_link(server.link());  // while the peer still answers the close
}

TEST_F(OperatorView, StatusIsBehindTheSameDoorsAndNextToTheFiles) {
    struct Case {
        std::string target, headers;
        int status;
    };
    // A request without Sec-Fetch headers passes, and so does one from the same origin; a
    // cross-site one is refused both as a fetch and as a script tag. A query does not change the
    // route, but a longer path does: /status/x is 404, not /status.
    const Case cases[] = {
        {"/status", "", 200},
        {"/status", "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\n", 200},
        {"/status", "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\n", 403},
        {"/status", "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: script\r\n", 403},
        {"/status?x=1", "", 200},
        {"/status/x", "", 404},
        {"/index.html", "", 200},
    };
    for (const auto& c : cases) EXPECT_EQ(get(c.target, c.headers).status, c.status) << c.target << " " << c.headers;
    // Written out by hand since the Host header is what is being tested. A foreign name there is
    // refused although the connection itself is local, as happens when a web page's own name is
    // made to resolve to this PC.
    RawResponse rebound = http_raw(server.port(), "GET /status HTTP/1.1\r\nHost: attacker.example\r\n\r\n");
    EXPECT_EQ(rebound.status, 403);
    // The Host is an accepted one, so the 404 comes from the method: /status is there for GET
    // only.
    EXPECT_EQ(http_raw(server.port(), "POST /status HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n").status, 404);
}

// The page keeps its own elements as they were and adds the link's state and
// the version after them, then loads the dashboard's script that follows /status.
TEST_F(OperatorView, TheSettingsPageAddsTheLinksStateAfterItsForm) {
    const std::uint16_t nobody = unused_port();
    server.point_at("127.0.0.1", nobody);
    server.link().start_ws_loop();
    // Only the wait is wanted here. The page asked for next shows the link as it is at that
    // moment, and the text expected below needs a failed attempt to have happened.
    status_when([](const json& j) { return j["state"] == "not connected"; });
    RawResponse r = get("/settings");
    ASSERT_EQ(r.status, 200);
    // The page's own elements, byte for byte as the operator's tools know them.
    const std::string label =
        R"(<div align="right" style=" margin-right:1em; margin-bottom: 6px; display: inline-block;width:100px; ">)";
    // Put together at run time, since the port differs on each run and appears twice: in the
    // "using" line and as the value of the bot_port field.
    const std::string own = std::string("<h1>settings</h1><div>built at: ") + LocalServer::build_time +
                            "</div><div>using: " + address(nobody) + "</div><hr></hr>" +
                            R"(<form action="/settings" method="post">)" + label + "<span>bot_host</span></div>" +
                            R"(<input type="input" name="bot_host" value="127.0.0.1"><br>)" + label +
                            "<span>bot_port</span></div>" + R"(<input type="input" name="bot_port" value=")" +
                            std::to_string(nobody) + R"("><br><input type="submit" value="Submit"></form>)";
    // ASSERT, because the rest of the test cuts the body at `own.size()`, which means nothing
    // unless the body starts with exactly these bytes.
    ASSERT_EQ(r.body.compare(0, own.size(), own), 0) << r.body;
    const std::string block = r.body.substr(own.size());
    EXPECT_EQ(block.rfind(R"(<hr></hr><style>)", 0), 0u) << block;
    // 8 is the length of "</style>": the style rules are skipped, so they may change without
    // touching this test.
    const std::string lines = block.substr(block.find("</style>") + 8);
    EXPECT_EQ(lines.rfind(R"(<div id="link-status" aria-live="polite"><div>machine: not connected to )" +
                              address(nobody) + ": it refuses the connection (connect: Connection refused; since ",
                          0),
              0u)
        << block;
    EXPECT_TRUE(block.ends_with(R"(<div>version: 9.8.7</div><div><a href="/log">the log file (for support)</a></div>)"
                                R"(<script src="/settings.js"></script>)"))
        << block;
    // The tag that loads /settings.js has an attribute and so doesn't match "<script>"; only an
    // inline script without attributes would.
    EXPECT_EQ(block.find("<script>"), std::string::npos) << "no script of its own";

    // A Chinese page: the page's own elements as they are, the block in Chinese.
    RawResponse zh = get("/settings", "Accept-Language: zh-CN,zh;q=0.9\r\n");
    ASSERT_EQ(zh.body.compare(0, own.size(), own), 0) << zh.body;
    const std::string zh_block = zh.body.substr(own.size());
    EXPECT_NE(zh_block.find("<div>机器：未连接到 " + address(nobody) + "：连接被拒绝（connect: Connection refused；自 "),
              std::string::npos)
        << zh_block;
    EXPECT_TRUE(zh_block.ends_with(R"(<div>版本：9.8.7</div><div><a href="/log">日志文件（供技术支持）</a></div>)"
                                   R"(<script src="/settings.js"></script>)"))
        << zh_block;

    // The address the tag names is the dashboard's script, in the page's language.
    std::map<std::string, std::string> scripts;
    for (const char* language : {"en-US,en;q=0.9", "zh-CN,zh;q=0.9", "de-DE"}) {
        RawResponse script = get("/settings.js", std::string("Accept-Language: ") + language + "\r\n");
        EXPECT_EQ(script.status, 200) << language;
        EXPECT_EQ(script.header("Content-Type"), "application/javascript") << language;
        // The id must be the one the page gives its block, or the script would not find the
        // element to update.
        EXPECT_NE(script.body.find("\"link-status\""), std::string::npos) << script.body;
        EXPECT_NE(script.body.find("\"/live\""), std::string::npos) << script.body.substr(0, 200);
        scripts[language] = script.body;
    }
    // German stands for a language without texts of its own, which gets the English script. The
    // keys are the header values from the loop and must be spelled the same here.
    EXPECT_EQ(scripts["de-DE"], scripts["en-US,en;q=0.9"]);
    EXPECT_NE(scripts["zh-CN,zh;q=0.9"], scripts["en-US,en;q=0.9"]) << "the Chinese page's script has its words";
}

TEST_F(OperatorView, RefusedFormsSayWhyAndShowWhatWasTyped) {
    // An address that none of the forms below contains, so finding it on every refused page shows
    // that the refusal left the stored one alone.
    server.point_at("127.0.0.5", 8081);
    const std::string own = std::to_string(server.port());
    struct Case {
        std::string body;
        int status;
        std::string reason, host_value, port_value;
    };
    // 65536 is the first number past the range. An unknown field is refused even beside valid
    // ones. %3Cb%3E%22 decodes to <b>" and must come back escaped, in the field as well as in the
    // reason. A second "=" breaks the form itself and gives 400, while readable forms with
    // unacceptable content give 422. The last case needs the server's real port, which is known
    // only at run time.
    const Case cases[] = {
        {"bot_host=x&bot_port=65536", 422, "bot_port: 65536 is not a port number (1\u2013" "65535)", "x", "65536"},
        {"bot_host=x&bot_port=1&bot_name=x", 422, "unexpected field bot_name", "x", "1"},
        {"bot_host=%3Cb%3E%22&bot_port=8%3C", 422, "bot_port: 8&lt; is not a port number (1\u2013" "65535)",
         "&lt;b&gt;&quot;", "8&lt;"},
        {"bot_host=x=y&bot_port=1", 400, "bot_host: a value may not hold a further &quot;=&quot;", "x=y", "1"},
        {"bot_host=localhost&bot_port=" + own, 422,
         "bot_host: localhost:" + own + " is this add-on's own address, not the machine's", "localhost", own},
    };
    for (const auto& c : cases) {
        RawResponse r = http_raw(server.port(), form_post(c.body));
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_NE(r.body.find("<div>using: 127.0.0.5:8081</div>"), std::string::npos) << r.body;
        EXPECT_NE(r.body.find("<p role=\"alert\"><strong>Not saved.</strong> " + c.reason + "</p>"), std::string::npos)
            << c.body << "\n" << r.body;
        EXPECT_NE(r.body.find("name=\"bot_host\" value=\"" + c.host_value + "\""), std::string::npos) << r.body;
        EXPECT_NE(r.body.find("name=\"bot_port\" value=\"" + c.port_value + "\""), std::string::npos) << r.body;
        EXPECT_NE(r.body.find("<div id=\"link-status\""), std::string::npos);
    }
    // A Chinese page says it in Chinese.
    RawResponse zh = http_raw(server.port(), form_post("bot_host=x&bot_port=0", "Accept-Language: zh-CN\r\n"));
    EXPECT_EQ(zh.status, 422);
    EXPECT_NE(zh.body.find("<p role=\"alert\"><strong>未保存。</strong> bot_port：0 不是机器监听的端口</p>"),
              std::string::npos)
        << zh.body;
}

// A failed call says why in plain words; /status keeps the latest one until a
// call succeeds.
TEST_F(OperatorView, FailedCallsSayWhyAndAreKeptUntilOneSucceeds) {
    const std::uint16_t nobody = unused_port();
    // The link's loop is not started in this test: the failures come from the calls alone.
    server.point_at("127.0.0.1", nobody);
    RawResponse r = get("/api/v3/json/option/machine_io?callback=cb&_=1");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("X-Failure-Kind"), "refused");
    EXPECT_EQ(r.body, "The call to the machine at " + address(nobody) +
                          " failed: it refuses the connection (connect: Connection refused).\n");
    RawResponse zh = get("/api/v3/json/option/machine_io", "Accept-Language: zh-CN,zh;q=0.9\r\n");
    EXPECT_EQ(zh.header("X-Failure-Kind"), "refused");
    EXPECT_EQ(zh.body, "对位于 " + address(nobody) + " 的机器的调用失败：连接被拒绝（connect: Connection refused）。\n");
    json s = status();
    // The record is that of the second call, the one asked in Chinese, yet its reason and kind are
    // the same as for an English one; only the text sent to the browser is translated.
    EXPECT_EQ(s["last_call_failure"]["path"], "/api/v3/json/option/machine_io") << s.dump();
    EXPECT_EQ(s["last_call_failure"]["reason"], "connect: Connection refused");
    EXPECT_EQ(s["last_call_failure"]["kind"], "refused");
    // The whole summary is searched as one text, so the check doesn't depend on which of its lines
    // tells of the call.
    EXPECT_NE(s["summary"].dump().find("last failed call: /api/v3/json/option/machine_io at "), std::string::npos);

    FakeMachine machine;
    server.point_at("127.0.0.1", machine.port());
    // Status and content type are fine and only the body is not JSON, so this failure must be told
    // apart from a machine that can't be reached.
    machine.answer_with(FakeMachine::http_answer(200, "application/json", "<html>oops</html>"));
    r = http_raw(server.port(), "POST /api/v3/json/action/job_fill_info HTTP/1.1\r\nHost: localhost\r\n"
                                "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.header("X-Failure-Kind"), "bad_answer");
    EXPECT_EQ(r.body, "The call to the machine at " + address(machine.port()) +
                          " failed: its answer is not what this add-on reads (answer is not JSON: syntax error).\n");
    EXPECT_EQ(status()["last_call_failure"]["kind"], "bad_answer");
    // The newer failure has replaced the refused one: a single record is kept, not a list.
    EXPECT_EQ(status()["last_call_failure"]["path"], "/api/v3/json/action/job_fill_info");

    machine.answer_with(FakeMachine::http_answer(200, "application/json", "{}"));
    // The call that succeeds is to another path than the one that failed last, and it still clears
    // the record, which belongs to the server as a whole and not to a path.
    EXPECT_EQ(get("/api/v3/json/option/machine_io").status, 200);
    EXPECT_EQ(status()["last_call_failure"], nullptr);
}
