/*
 * Counts the lines a failing file misses, and keeps that count until a note telling it is flushed.
 */
#include "common/log_gap.hpp"

bool LogGap::failed(std::string why, WallClock::time_point at, std::uint64_t lines) {
    left_out_ += lines;
    noted_ = false;
    // A retry that fails too keeps the gap's first start.
    if (!open_gap_) since_ = at;
    open_gap_ = true;
    broken_ = true;
    why_ = std::move(why);
    retry_at_ = at + log_file_retry_after;
    if (told_) return false;
    told_ = true;
    return true;
}

std::optional<std::string> LogGap::reopened() {
    if (!broken_) return std::nullopt;
    broken_ = false;
    noted_ = true;
    reported_ = left_out_;
    return "log: " + std::to_string(left_out_) + " lines were left out of this file since " + local_time_text(since_) +
           " (" + why_ + ")";
}

void LogGap::flushed() noexcept {
    if (!noted_) return;
    // Only what the note told is settled: 7 left out less 5 reported leaves 2, the gap still open.
    left_out_ -= reported_;
    open_gap_ = left_out_ > 0;
    noted_ = false;
}
