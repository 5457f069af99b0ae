#pragma once
// The log file's repeats summed up: when the last two lines written come again
// (the link's "Connecting to" and "Connection failed" every second while the
// machine is off), the repeats are counted instead of written, and a line
// "log: the last 2 lines came again N times since HH:MM:SS" stands for them: at
// most once per log_file_summary_every while they go on, and before the first
// line that breaks the pattern.
#include "common/clock_text.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// How often a run of repeats is summed up at most.
inline constexpr std::chrono::seconds log_file_summary_every{60};

class RepeatFold {
public:
    struct Line {
        std::string text;
        WallClock::time_point at;  // the time it carries in the file
        bool operator==(const Line&) const = default;
    };

    // One of the logger's lines (without its time): appends to `out` what goes
    // into the file now, in order; nothing while the line may be a repeat.
    void take(std::string_view line, WallClock::time_point at, std::vector<Line>& out);

    // Whether a line is held until the next tells whether the pair came again.
    bool holding() const noexcept { return holding_; }

    // Forgets what came before, the held line and the repeats not yet summed
    // up: what follows a gap in the file is no repeat of what came before it.
    void reset() noexcept;

private:
    void written(std::string line, WallClock::time_point at, std::vector<Line>& out);
    void summarise(std::vector<Line>& out);

    // The last two lines written, and how many of them there are yet.
    std::string earlier_, last_;
    int known_ = 0;
    // A line that is `earlier_` again.
    bool holding_ = false;
    std::string held_;
    WallClock::time_point held_at_{};
    std::uint64_t repeats_ = 0;  // pairs counted and not yet summed up
    WallClock::time_point repeats_since_{}, repeats_last_{};
};
