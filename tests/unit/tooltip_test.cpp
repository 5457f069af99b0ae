#include "common/text.hpp"
#include "machine/state/link_status.hpp"
#include "shell/tooltip.hpp"
#include "support/fake_tray.hpp"

#include <gtest/gtest.h>

#include <mutex>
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

std::size_t code_points(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xc0) != 0x80;
    return n;
}

TEST(Tooltip, NamesTheProgramAndTellsTheStateByKindInEitherLanguage) {
    struct Case {
        LinkStatus status;
        std::string en, zh;
    };
    const Case cases[] = {
        {status_of(State::connected, "10.0.0.5:8081"), "pelorin\nconnected to 10.0.0.5:8081",
         "pelorin\n已连接到 10.0.0.5:8081"},
        {status_of(State::connecting, "10.0.0.5:8081"), "pelorin\nconnecting to 10.0.0.5:8081",
         "pelorin\n正在连接 10.0.0.5:8081"},
        // Before the first attempt has read an address.
        {status_of(State::connecting, ""), "pelorin\nconnecting", "pelorin\n正在连接"},
        // The last failure is kept while connected, but no longer told.
        {status_of(State::connected, "m:8081", FailureKind::refused, "connect: Connection refused"),
         "pelorin\nconnected to m:8081", "pelorin\n已连接到 m:8081"},
        // The kind decides the words; the system's text (here a Chinese
        // Windows' own) is not shown at all.
        {status_of(State::not_connected, "10.0.0.5:8081", FailureKind::refused, "connect: 由于目标计算机积极拒绝，无法连接。"),
         "pelorin\nnot connected to 10.0.0.5:8081: it refuses the connection",
         "pelorin\n未连接到 10.0.0.5:8081：连接被拒绝"},
        {status_of(State::not_connected, "m:8081", FailureKind::no_such_host, "resolve: Host not found (authoritative)"),
         "pelorin\nnot connected to m:8081: no computer of that name is known",
         "pelorin\n未连接到 m:8081：找不到该名称的计算机"},
        {status_of(State::not_connected, "m:8081", FailureKind::timed_out, "connect: no answer within the time limit"),
         "pelorin\nnot connected to m:8081: it did not answer in time", "pelorin\n未连接到 m:8081：没有按时回答"},
        {status_of(State::not_connected, "m:8081", FailureKind::bad_answer, "handshake: declined (the machine answered 404)"),
         "pelorin\nnot connected to m:8081: its answer is not what this add-on reads",
         "pelorin\n未连接到 m:8081：回答的格式不是本插件能读取的"},
        {status_of(State::not_connected, "m:8081", FailureKind::other, "the attempt failed: eventfd: Too many open files"),
         "pelorin\nnot connected to m:8081: something went wrong", "pelorin\n未连接到 m:8081：出现了错误"},
        // The settings could not be read: no address yet.
        {status_of(State::not_connected, "", FailureKind::settings_unreadable, "settings: missing field `bot_host`"),
         "pelorin\nnot connected: this add-on can't read its stored address", "pelorin\n未连接：本插件无法读取保存的地址"},
        // A host name written by another program: one line.
        {status_of(State::connecting, "a\r\nb:8081"), "pelorin\nconnecting to a  b:8081", "pelorin\n正在连接 a  b:8081"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tooltip_text(c.status, Language::en), c.en) << c.status.reason;
        EXPECT_EQ(tooltip_text(c.status, Language::zh), c.zh) << c.status.reason;
    }
}

TEST(Tooltip, StaysWithinWhatWindowsShowsAndIsUtf8) {
    // The longest host the address shows (64 code points, then an ellipsis), Chinese.
    std::string host;
    for (int i = 0; i < 64; ++i) host += "\xe6\x8b\x92";  // 拒, three bytes
    host += "\xe2\x80\xa6";
    for (auto kind : {FailureKind::other, FailureKind::settings_unreadable, FailureKind::bad_answer})
        for (auto language : {Language::en, Language::zh}) {
            const std::string text = tooltip_text(status_of(State::not_connected, host + ":65535", kind), language);
            EXPECT_TRUE(is_utf8(text));
            EXPECT_LE(code_points(text), 127u) << text;  // Windows shows at most 127 UTF-16 units
        }
    // A host that is not UTF-8 (another program's row) still makes a UTF-8 tooltip.
    EXPECT_TRUE(is_utf8(tooltip_text(status_of(State::connected, "\xc3\x28:8081"), Language::en)));
}

// A tray that only remembers its tooltips.
class TooltipTray final : public NullTray {
public:
    void set_tooltip(const std::string& text) override {
        std::lock_guard lock(mutex_);
        shown_.push_back(text);
    }
    std::vector<std::string> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> shown_;
};

TEST(Tooltip, FollowsTheLinkUntilTheWatchEnds) {
    LinkStatusBoard board;
    TooltipTray tray;
    board.attempting("10.0.0.5:8081");
    follow_link_state(tray, board, Language::en);
    ASSERT_EQ(tray.shown(), std::vector<std::string>{"pelorin\nconnecting to 10.0.0.5:8081"});

    board.connected();
    board.event_arrived("{}");  // not a change the tooltip shows
    board.connection_ended();
    board.attempt_failed(Error{"connect: Connection refused", FailureKind::refused});
    board.attempt_failed(Error{"connect: Connection refused", FailureKind::refused});  // the same again changes nothing
    const std::vector<std::string> followed = {
        "pelorin\nconnecting to 10.0.0.5:8081",
        "pelorin\nconnected to 10.0.0.5:8081",
        "pelorin\nconnecting to 10.0.0.5:8081",
        "pelorin\nnot connected to 10.0.0.5:8081: it refuses the connection",
    };
    EXPECT_EQ(tray.shown(), followed);

    board.watch(nullptr);
    board.connected();
    EXPECT_EQ(tray.shown(), followed);
}

}  // namespace
