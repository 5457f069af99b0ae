#include "common/text.hpp"
#include "machine/link/link_status.hpp"
#include "shell/tooltip.hpp"
#include "support/fake_tray.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

using State = LinkStatus::State;

LinkStatus status_of(State state, std::string machine, std::string reason = "") {
    LinkStatus status;
    status.state = state;
    status.machine = std::move(machine);
    status.reason = std::move(reason);
    return status;
}

std::size_t code_points(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += (c & 0xc0) != 0x80;
    return n;
}

TEST(Tooltip, NamesTheProgramAndTellsTheState) {
    struct Case {
        LinkStatus status;
        std::string text;
    };
    const Case cases[] = {
        {status_of(State::connected, "10.0.0.5:8081"), "pelorin\nconnected to 10.0.0.5:8081"},
        {status_of(State::connecting, "10.0.0.5:8081"), "pelorin\nconnecting to 10.0.0.5:8081"},
        // Before the first attempt has read an address.
        {status_of(State::connecting, ""), "pelorin\nconnecting"},
        // The last failure is kept while connected, but no longer told.
        {status_of(State::connected, "m:8081", "connect: Connection refused"), "pelorin\nconnected to m:8081"},
        {status_of(State::connecting, "m:8081", "connect: Connection refused"), "pelorin\nconnecting to m:8081"},
        {status_of(State::not_connected, "10.0.0.5:8081", "connect: Connection refused"),
         "pelorin\nnot connected to 10.0.0.5:8081: connection refused"},
        {status_of(State::not_connected, "m:8081", ""), "pelorin\nnot connected to m:8081"},
        // The settings could not be read: no address yet.
        {status_of(State::not_connected, "", "settings: missing field `bot_host`"),
         "pelorin\nnot connected: missing field `bot_host`"},
        // Windows' texts: a final period and a line end.
        {status_of(State::not_connected, "m:8081", "resolve: No such host is known.\r\n"),
         "pelorin\nnot connected to m:8081: no such host is known"},
        {status_of(State::not_connected, "m:8081", "resolve: Host not found (authoritative)"),
         "pelorin\nnot connected to m:8081: host not found (authoritative)"},
        {status_of(State::not_connected, "m:8081", "connect: no answer within the time limit"),
         "pelorin\nnot connected to m:8081: no answer within the time limit"},
        // Abbreviations keep their capitals.
        {status_of(State::not_connected, "m:8081", "handshake: I/O error"), "pelorin\nnot connected to m:8081: I/O error"},
        {status_of(State::not_connected, "m:8081", "handshake: SSL is not spoken here"),
         "pelorin\nnot connected to m:8081: SSL is not spoken here"},
        // No step before the colon: the whole text is the reason.
        {status_of(State::not_connected, "m:8081", "the attempt failed: eventfd: Too many open files"),
         "pelorin\nnot connected to m:8081: the attempt failed: eventfd: Too many open files"},
        {status_of(State::not_connected, "m:8081", "Connection refused"), "pelorin\nnot connected to m:8081: connection refused"},
        // A long reason is cut at a word.
        {status_of(State::not_connected, "m:8081",
                   "connect: No connection could be made because the target machine actively refused it."),
         "pelorin\nnot connected to m:8081: no connection could be made because the target machine actively\xe2\x80\xa6"},
        {status_of(State::not_connected, "m:8081",
                   "handshake: The WebSocket handshake was declined by the remote peer (the machine answered 404)"),
         "pelorin\nnot connected to m:8081: the WebSocket handshake was declined by the remote peer (the\xe2\x80\xa6"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tooltip_text(c.status), c.text) << testing::PrintToString(c.status.reason);
}

TEST(Tooltip, CutsAReasonWithoutBlanksBetweenCharacters) {
    std::string reason = "connect: ";
    for (int i = 0; i < 100; ++i) reason += "\xe6\x8b\x92";  // 拒, three bytes
    const std::string text = tooltip_text(status_of(State::not_connected, "m:8081", reason));
    const std::string head = "pelorin\nnot connected to m:8081: ";
    ASSERT_EQ(text.substr(0, head.size()), head);
    const std::string shown = text.substr(head.size());
    EXPECT_TRUE(is_utf8(shown));
    EXPECT_EQ(code_points(shown), 65u);  // 64 of them and the ellipsis
    EXPECT_EQ(shown.substr(shown.size() - 3), "\xe2\x80\xa6");
    // Windows shows at most 127 UTF-16 units.
    EXPECT_LE(code_points(text), 127u);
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
    follow_link_state(tray, board);
    ASSERT_EQ(tray.shown(), std::vector<std::string>{"pelorin\nconnecting to 10.0.0.5:8081"});

    board.connected();
    board.event_arrived("{}");  // not a change the tooltip shows
    board.connection_ended();
    board.attempt_failed("connect: Connection refused");
    board.attempt_failed("connect: Connection refused");  // the same again changes nothing
    const std::vector<std::string> followed = {
        "pelorin\nconnecting to 10.0.0.5:8081",
        "pelorin\nconnected to 10.0.0.5:8081",
        "pelorin\nconnecting to 10.0.0.5:8081",
        "pelorin\nnot connected to 10.0.0.5:8081: connection refused",
    };
    EXPECT_EQ(tray.shown(), followed);

    board.watch(nullptr);
    board.connected();
    EXPECT_EQ(tray.shown(), followed);
}

}  // namespace
