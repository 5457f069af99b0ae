#pragma once
// The log file's account of the lines it lost: while it could not be opened or
// written, it is left alone for log_file_retry_after at a time and counts what
// it misses; once it can be written again, its first line says how many lines
// were left out since when and why. Standard output is told of the first
// failure only.
#include "common/clock_text.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// How long a file that could not be written is left alone before the next try.
inline constexpr std::chrono::minutes log_file_retry_after{5};

class LogGap {
public:
    // Whether the file failed and is not open.
    bool broken() const noexcept { return broken_; }
    // Whether the file is to be left alone at `now`: it failed and the pause is not over.
    bool paused(WallClock::time_point now) const noexcept { return broken_ && now < retry_at_; }

    // `lines` the file did not get.
    void lost(std::uint64_t lines) noexcept { left_out_ += lines; }

    // The file could not be opened or written at `at` for `why`, and `lines`
    // that it had been given went with it. True the first time only: then
    // standard output is to be told.
    bool failed(std::string why, WallClock::time_point at, std::uint64_t lines);

    // The file opened again: the line that says what it missed, to go first,
    // or nothing when it had not failed. Its count is counted off once it is
    // in the file (flushed), not before: a write that fails on it keeps it.
    std::optional<std::string> reopened();

    // What was given to the file reached it.
    void flushed() noexcept;

    // Lines lost and not yet told in the file.
    std::uint64_t left_out() const noexcept { return left_out_; }

private:
    bool broken_ = false;
    bool told_ = false;  // standard output knows
    std::string why_;
    WallClock::time_point since_{}, retry_at_{};
    bool open_gap_ = false;      // lines were lost since `since_`, and the file does not say so yet
    std::uint64_t left_out_ = 0;
    bool noted_ = false;         // the note of the gap was given and has not reached the file
    std::uint64_t reported_ = 0;  // the count in that note
};
