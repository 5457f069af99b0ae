// The pace at which the link's changes are told, on a clock the test moves:
// a machine that drops each connection at once is summed up, a lasting change
// still comes within a second.
#include "machine/state/link_pacer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using State = LinkStatus::State;

const WallClock::time_point wall0 = WallClock::time_point(std::chrono::hours(24 * 20000));
const std::string m = "10.0.0.5:8081";

// The pacer as the board drives it: what comes due between two changes is told
// at its time (the board's thread), then the change is offered.
class Timeline {
public:
    explicit Timeline(std::chrono::milliseconds settle) : pacer_(live_, settle) { live_.since = wall0; }

    // The link at `ms` after the start.
    void connected(int ms) { set(ms, [](LinkStatus& s) { s.state = State::connected; }, true); }
    void dropped(int ms) { set(ms, [](LinkStatus& s) { s.state = State::connecting; }, true); }
    void attempting(int ms, const std::string& machine) {
        set(ms, [&](LinkStatus& s) { s.machine = machine; s.state = State::connecting; }, true);
    }
    void failed(int ms, const std::string& reason, FailureKind kind = FailureKind::refused) {
        set(ms,
            [&](LinkStatus& s) {
                s.state = State::not_connected;
                s.reason = reason;
                s.kind = kind;
                s.failed_at = wall(ms);
            },
            false);
    }
    // Runs the clock to `ms`, telling what comes due on the way.
    void until(int ms) {
        while (auto next = pacer_.next()) {
            if (*next > at(ms)) break;
            note(*next, pacer_.due(*next));
        }
    }

    const std::vector<std::string>& told() const { return told_; }
    std::vector<ShortConnections> sums() const { return sums_; }
    LinkStatus shown() const {
        LinkStatus s = live_;
        pacer_.shown_into(s);
        return s;
    }
    static WallClock::time_point wall(int ms) { return wall0 + std::chrono::milliseconds(ms); }

private:
    using Time = LinkPacer::Time;
    static Time at(int ms) { return Time(std::chrono::hours(1)) + std::chrono::milliseconds(ms); }
    static int ms_of(Time t) {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(t - at(0)).count());
    }

    // As the board's methods do: a connection or an attempt starts a state,
    // a failure only when the state was another.
    void set(int ms, const std::function<void(LinkStatus&)>& change, bool starts) {
        until(ms);
        const State before = live_.state;
        change(live_);
        if (starts || live_.state != before) live_.since = wall(ms);
        note(at(ms), pacer_.offer(live_, at(ms)));
    }

    void note(Time t, const LinkNews& news) {
        if (news.short_connections) {
            told_.push_back(std::to_string(ms_of(t)) + " " + std::to_string(news.short_connections->count) +
                            " short");
            sums_.push_back(*news.short_connections);
        }
        if (news.change) {
            const LinkStatus& s = *news.change;
            std::string line = std::to_string(ms_of(t)) + " " + std::string(state_text(s.state));
            if (s.state == State::not_connected) line += " " + s.reason;
            if (s.machine != m) line += " " + s.machine;
            told_.push_back(line);
        }
    }

    LinkStatus live_;
    LinkPacer pacer_;
    std::vector<std::string> told_;
    std::vector<ShortConnections> sums_;
};

// The machine of the issue: it takes each connection and drops it 100 ms
// later; the link tries again a second after each drop.
void flap(Timeline& t, int from, int cycles) {
    for (int i = 0; i < cycles; ++i) {
        t.connected(from + i * 1100);
        t.dropped(from + i * 1100 + 100);
    }
}

TEST(LinkPacer, AMachineThatDropsEachConnectionIsSummedUpNotToldTwiceASecond) {
    Timeline t(1000ms);
    t.attempting(0, m);
    t.connected(20);
    t.dropped(5000);  // a lasting connection ends: told at once
    flap(t, 6000, 60);  // 66 s of it
    t.until(80000);
    // The whole minute: "connecting" since the first drop, and one line a minute for the rest.
    const std::vector<std::string> flapping = {"0 connecting", "20 connected", "5000 connecting", "66100 55 short"};
    EXPECT_EQ(t.told(), flapping);
    EXPECT_EQ(t.shown().state, State::connecting);
    EXPECT_EQ(t.shown().since, Timeline::wall(5000)) << "the flap does not move the state's start";

    // It holds again: told once it has lasted a second, after the sum of the flaps since the last one.
    t.connected(90000);
    t.until(95000);
    std::vector<std::string> after = flapping;
    after.insert(after.end(), {"91000 5 short", "91000 connected"});
    EXPECT_EQ(t.told(), after);
    ASSERT_EQ(t.sums().size(), 2u);
    EXPECT_EQ(t.sums()[0].first, Timeline::wall(6000)) << "from the first short connection's start";
    EXPECT_EQ(t.sums()[0].machine, m);
    EXPECT_EQ(t.sums()[1].first, Timeline::wall(6000 + 55 * 1100));
    EXPECT_EQ(t.shown().since, Timeline::wall(90000));
}

// What a person must still see promptly, and what waits for the second to pass.
TEST(LinkPacer, LastingChangesComeWithinASecondAndNeverTwoWithinOne) {
    struct Case {
        const char* what;
        std::function<void(Timeline&)> script;
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"the machine goes away: connecting at once, its refusal a second later as it comes",
         [](Timeline& t) {
             t.attempting(0, m);
             t.connected(10);
             t.dropped(5000);
             t.failed(6002, "refused");
             t.failed(7003, "refused");  // the same again: nothing to tell
             t.failed(8004, "no route", FailureKind::no_route);
         },
         {"0 connecting", "10 connected", "5000 connecting", "6002 not connected refused",
          "8004 not connected no route"}},
        {"a restart: connecting at once, the new connection once it has lasted a second",
         [](Timeline& t) {
             t.attempting(0, m);
             t.connected(10);
             t.dropped(3000);
             t.connected(3005);
         },
         {"0 connecting", "10 connected", "3000 connecting", "4005 connected"}},
        {"a change within a second of the last waits for it; then what it has become is told",
         [](Timeline& t) {
             t.attempting(0, m);
             t.failed(5, "refused");
             t.attempting(300, "10.0.0.6:8081");  // saved a moment later
             t.failed(400, "no route", FailureKind::no_route);
         },
         {"0 connecting", "1000 not connected no route 10.0.0.6:8081"}},
        {"a change undone within that second is not told at all",
         [](Timeline& t) {
             t.attempting(0, m);
             t.failed(2000, "refused");
             t.dropped(2300);
             t.failed(2600, "refused");
         },
         {"0 connecting", "2000 not connected refused"}},
        {"a machine that was refusing takes connections and drops them: its first is told, then connecting, once",
         [](Timeline& t) {
             t.attempting(0, m);
             t.failed(5, "refused");
             flap(t, 3000, 5);
         },
         {"0 connecting", "1000 not connected refused", "3000 connected", "4000 connecting", "64200 4 short"}},
        {"a new address: its first connection told at once, within the second of its attempt",
         [](Timeline& t) {
             t.attempting(0, m);
             t.connected(10);
             t.attempting(5000, "10.0.0.6:8081");
             t.connected(5030);
         },
         {"0 connecting", "10 connected", "5000 connecting 10.0.0.6:8081", "5030 connected 10.0.0.6:8081"}},
    };
    for (const auto& c : cases) {
        Timeline t(1000ms);
        c.script(t);
        t.until(200000);
        EXPECT_EQ(t.told(), c.told) << c.what;
        // A second apart, but for each address's first connection.
        int last = -1000;
        std::vector<std::string> connected_to;
        for (const auto& line : t.told()) {
            if (line.find(" short") != std::string::npos) continue;
            const int at = std::stoi(line);
            const std::string what = line.substr(line.find(' ') + 1);
            if (what.rfind("connected", 0) == 0) {
                const std::string machine = what.substr(9);
                if (std::find(connected_to.begin(), connected_to.end(), machine) == connected_to.end()) {
                    connected_to.push_back(machine);
                    last = at;
                    continue;
                }
            }
            EXPECT_GE(at - last, 1000) << c.what << ": " << line;
            last = at;
        }
    }
}

TEST(LinkPacer, WithoutASettleEveryChangeIsToldAsItComes) {
    Timeline t(0ms);
    t.attempting(0, m);
    flap(t, 1000, 3);
    t.failed(5000, "refused");
    t.until(200000);
    EXPECT_EQ(t.told(), (std::vector<std::string>{"0 connecting", "1000 connected", "1100 connecting", "2100 connected",
                                                  "2200 connecting", "3200 connected", "3300 connecting",
                                                  "5000 not connected refused"}));
    EXPECT_TRUE(t.sums().empty());
}

// What /status and a new page are shown between the changes told.
TEST(LinkPacer, TheTimesOfWhatWasToldMoveOnWithTheLink) {
    Timeline t(1000ms);
    t.attempting(0, m);
    t.connected(3);
    t.dropped(4);
    t.failed(5, "refused");
    t.failed(1006, "refused");
    t.failed(2007, "refused");
    EXPECT_EQ(t.shown().since, Timeline::wall(5));
    EXPECT_EQ(t.shown().failed_at, Timeline::wall(2007)) << "the latest failure, as it comes";
    EXPECT_EQ(t.shown().reason, "refused");

    // Connected again, not told yet: still the failure shown.
    t.connected(3000);
    t.until(3500);
    EXPECT_EQ(t.shown().state, State::not_connected);
    t.until(4000);
    EXPECT_EQ(t.shown().state, State::connected);
    EXPECT_EQ(t.shown().since, Timeline::wall(3000));
}

TEST(LinkPacer, TheFilesLineForShortConnections) {
    const auto first = Timeline::wall(0);
    const std::string clock = local_time_text(first).substr(11, 8);
    EXPECT_EQ(short_connections_line({54, m, first}), "link: 54 connections to " + m + " lasted under a second since " + clock);
    EXPECT_EQ(short_connections_line({1, m, first}), "link: 1 connection to " + m + " lasted under a second since " + clock);
    EXPECT_EQ(short_connections_line({2, "", first}), "link: 2 connections lasted under a second since " + clock);
}

}  // namespace
