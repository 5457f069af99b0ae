#include "common/text.hpp"
#include "machine/state/link_status.hpp"
#include "shell/tooltip.hpp"
#include "support/fake_tray.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using State = LinkStatus::State;

LinkStatus status_of(State state, std::string machine, FailureKind kind = FailureKind::other, std::string reason = "") {
    LinkStatus status;
    status.state = state;
    status.machine = std::move(machine);
    status.kind = kind;
    status.reason = std::move(reason);
    return status;
}

// Counts the bytes that do not have the form 10xxxxxx, which in valid UTF-8 is one for each
// character: e6 8b 92 counts as 1.
std::size_t code_points(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xc0) != 0x80;
    return n;
}

// What Windows counts: a code point beyond U+FFFF takes two.
std::size_t utf16_units(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xc0) == 0x80 ? 0 : c >= 0xf0 ? 2 : 1;
    return n;
}

// The state line (the menu's first) and the tooltip's second line are one text.
TEST(Tooltip, NamesTheProgramItsVersionAndTheStateByKindInEitherLanguage) {
    struct Case {
        LinkStatus status;
        std::string en, zh;  // the state line
    };
    const Case cases[] = {
        {status_of(State::connected, "10.0.0.5:8081"), "connected to 10.0.0.5:8081", "已连接到 10.0.0.5:8081"},
        {status_of(State::connecting, "10.0.0.5:8081"), "connecting to 10.0.0.5:8081", "正在连接 10.0.0.5:8081"},
        // Before the first attempt has read an address.
        {status_of(State::connecting, ""), "connecting", "正在连接"},
        // The last failure is kept while connected, but no longer told.
        {status_of(State::connected, "m:8081", FailureKind::refused, "connect: Connection refused"),
         "connected to m:8081", "已连接到 m:8081"},
        // The kind decides the words; the system's text (here a Chinese
        // Windows' own) is not shown at all.
        {status_of(State::not_connected, "10.0.0.5:8081", FailureKind::refused, "connect: 由于目标计算机积极拒绝，无法连接。"),
         "not connected to 10.0.0.5:8081: it refuses the connection", "未连接到 10.0.0.5:8081：连接被拒绝"},
        {status_of(State::not_connected, "m:8081", FailureKind::no_such_host, "resolve: Host not found (authoritative)"),
         "not connected to m:8081: no computer of that name is known", "未连接到 m:8081：找不到该名称的计算机"},
        {status_of(State::not_connected, "m:8081", FailureKind::timed_out, "connect: no answer within the time limit"),
         "not connected to m:8081: it did not answer in time", "未连接到 m:8081：没有按时回答"},
        {status_of(State::not_connected, "m:8081", FailureKind::bad_answer, "handshake: declined (the machine answered 404)"),
         "not connected to m:8081: its answer is not what this add-on reads", "未连接到 m:8081：回答的格式不是本插件能读取的"},
        {status_of(State::not_connected, "m:8081", FailureKind::other, "the attempt failed: eventfd: Too many open files"),
         "not connected to m:8081: something went wrong", "未连接到 m:8081：出现了错误"},
        // The settings could not be read: no address yet.
        {status_of(State::not_connected, "", FailureKind::settings_unreadable, "settings: missing field `bot_host`"),
         "not connected: this add-on can't read its stored address", "未连接：本插件无法读取保存的地址"},
        // A host name written by another program: one line.
        {status_of(State::connecting, "a\r\nb:8081"), "connecting to a  b:8081", "正在连接 a  b:8081"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tray_state_line(c.status, Language::en), c.en) << c.status.reason;
        EXPECT_EQ(tray_state_line(c.status, Language::zh), c.zh) << c.status.reason;
        EXPECT_EQ(tooltip_text(c.status, Language::en, "1.2.3"), "pelorin 1.2.3\n" + c.en) << c.status.reason;
        EXPECT_EQ(tooltip_text(c.status, Language::zh, "1.2.3"), "pelorin 1.2.3\n" + c.zh) << c.status.reason;
    }
}

TEST(Tooltip, StaysWithinWhatWindowsShowsAndIsUtf8) {
    // The longest host the address shows (64 code points, then an ellipsis),
    // in Chinese and in characters beyond U+FFFF (two UTF-16 units each).
    std::string chinese, astral;
    for (int i = 0; i < 64; ++i) {
        chinese += "\xe6\x8b\x92";     // 拒, three bytes
        astral += "\xf0\x9f\x98\x80";  // U+1F600, four bytes
    }
    for (const std::string& host : {chinese + "\xe2\x80\xa6", astral})
        for (auto kind : {FailureKind::other, FailureKind::settings_unreadable, FailureKind::bad_answer})
            for (auto language : {Language::en, Language::zh})
                for (std::string version : {"1.2.3", "10.200.3000"}) {
                    const std::string text =
                        tooltip_text(status_of(State::not_connected, host + ":65535", kind), language, version);
                    EXPECT_TRUE(is_utf8(text));
                    EXPECT_LE(code_points(text), 127u) << text;
                    EXPECT_LE(utf16_units(text), 127u) << text;  // Windows shows at most 127 UTF-16 units
                    // What gives way is the address: the name, the version and
                    // why it is not connected are all there.
                    EXPECT_EQ(text.rfind("pelorin " + version + "\n", 0), 0u) << text;
                    const std::string_view why = kind_words(kind, language);
                    ASSERT_GE(text.size(), why.size());
                    EXPECT_EQ(text.substr(text.size() - why.size()), why) << text;
                    EXPECT_NE(text.find("\xe2\x80\xa6"), std::string::npos) << "the cut address ends in an ellipsis";
                }
    // A host that is not UTF-8 (another program's row) still makes UTF-8 text.
    const auto bad = status_of(State::connected, "\xc3\x28\x80:8081");
    EXPECT_TRUE(is_utf8(tooltip_text(bad, Language::en, "1.2.3")));
    EXPECT_TRUE(is_utf8(tray_state_line(bad, Language::en)));
}

TEST(Tooltip, FollowsTheLinkUntilTheWatchEnds) {
    LinkStatusBoard board;
    ShownTray tray;
    board.attempting("10.0.0.5:8081");
    auto shown = follow_link_state(tray, board, Language::en, "1.2.3");
    ASSERT_EQ(tray.tooltips(), std::vector<std::string>{"pelorin 1.2.3\nconnecting to 10.0.0.5:8081"});

    board.connected();
    board.event_arrived("{}");  // not a change the tray shows
    board.connection_ended();
    board.attempt_failed(Error{"connect: Connection refused", FailureKind::refused});
    board.attempt_failed(Error{"connect: Connection refused", FailureKind::refused});  // the same again changes nothing
    const std::vector<std::string> followed = {
        "pelorin 1.2.3\nconnecting to 10.0.0.5:8081",
        "pelorin 1.2.3\nconnected to 10.0.0.5:8081",
        "pelorin 1.2.3\nconnecting to 10.0.0.5:8081",
        "pelorin 1.2.3\nnot connected to 10.0.0.5:8081: it refuses the connection",
    };
    EXPECT_EQ(tray.tooltips(), followed);
    EXPECT_EQ(tray.pictures(), (std::vector<bool>{false, true, false, false}));

    shown.end();
    board.connected();
    EXPECT_EQ(tray.tooltips(), followed);
    EXPECT_EQ(tray.pictures().size(), followed.size());
    EXPECT_EQ(tray.state_lines().size(), followed.size());
}

// The picture and the menu's state line after each change of the link: the
// connected picture only while connected, the state in the tooltip's words.
TEST(TrayState, PictureAndStateLineFollowTheLink) {
    struct Step {
        const char* what;
        std::function<void(LinkStatusBoard&)> change;
        bool connected_picture;
        std::string state_line;
    };
    const Error refused{"connect: Connection refused", FailureKind::refused};
    const Error no_host{"resolve: Host not found (authoritative)", FailureKind::no_such_host};
    const Step steps[] = {
        {"an attempt", [](auto& b) { b.attempting("localhost:8081"); }, false, "connecting to localhost:8081"},
        {"it connects", [](auto& b) { b.connected(); }, true, "connected to localhost:8081"},
        {"an event", [](auto& b) { b.event_arrived("{\"action\":\"contact_end\"}"); }, true, "connected to localhost:8081"},
        {"the connection ends", [](auto& b) { b.connection_ended(); }, false, "connecting to localhost:8081"},
        {"refused", [refused](auto& b) { b.attempt_failed(refused); }, false,
         "not connected to localhost:8081: it refuses the connection"},
        {"another address", [](auto& b) { b.attempting("m.example:8081"); }, false, "connecting to m.example:8081"},
        {"no such host", [no_host](auto& b) { b.attempt_failed(no_host); }, false,
         "not connected to m.example:8081: no computer of that name is known"},
        {"connected again", [](auto& b) { b.connected(); }, true, "connected to m.example:8081"},
        {"a failed call", [refused](auto& b) { b.call_failed("/api/v3/json/query/machine_info", refused); }, true,
         "connected to m.example:8081"},
        {"a restart", [](auto& b) { b.starting("m.example:8081"); }, false, "connecting to m.example:8081"},
        {"a restart after a save of another address", [](auto& b) { b.starting("10.0.0.6:8081"); }, false,
         "connecting to 10.0.0.6:8081"},
        {"a restart with the address unknown", [](auto& b) { b.starting(""); }, false, "connecting to 10.0.0.6:8081"},
    };
    LinkStatusBoard board;
    ShownTray tray;
    auto shown = follow_link_state(tray, board, Language::en, "1.2.3");
    EXPECT_EQ(tray.latest().connected_picture, false) << "before the first connection";
    for (const auto& step : steps) {
        step.change(board);
        const auto shown = tray.latest();
        EXPECT_EQ(shown.connected_picture, step.connected_picture) << step.what;
        EXPECT_EQ(shown.state_line, step.state_line) << step.what;
        EXPECT_EQ(shown.tooltip, "pelorin 1.2.3\n" + step.state_line) << step.what;
    }
    shown.end();
}

TEST(TrayState, StateLineInTheUserInterfacesLanguage) {
    LinkStatusBoard board;
    ShownTray tray;
    board.attempting("localhost:8081");
    auto shown = follow_link_state(tray, board, Language::zh, "1.2.3");
    board.attempt_failed(Error{"connect: Connection refused", FailureKind::refused});
    EXPECT_EQ(tray.latest().state_line, "未连接到 localhost:8081：连接被拒绝");
    EXPECT_EQ(tray.latest().connected_picture, false);
    board.connected();
    EXPECT_EQ(tray.latest().state_line, "已连接到 localhost:8081");
    EXPECT_EQ(tray.latest().connected_picture, true);
    shown.end();
}

}  // namespace
