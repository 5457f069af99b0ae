/*
 * Folds a pair of log lines that keeps recurring into a count. take() holds a line equal to the
 * second last one written; the next line either completes the pair, which is then just counted, or
 * releases the held line through written(). That shifts earlier_ and last_, while summarise()
 * leaves both alone, so folding goes on after a summary.
 */
#include "common/repeat_fold.hpp"

#include <algorithm>

namespace {

// "21:30:05": the line that says it carries the date in its own time.
std::string time_of_day(WallClock::time_point at) {
    const std::string text = local_time_text(at);
    return text.size() >= 19 ? text.substr(11, 8) : text;
}

}  // namespace

void RepeatFold::take(std::string_view line, WallClock::time_point at, std::vector<Line>& out) {
    if (holding_) {
        holding_ = false;
        if (line == last_) {
            if (repeats_ == 0) repeats_since_ = held_at_;
            ++repeats_;
            repeats_last_ = at;
            if (at - repeats_since_ >= log_file_summary_every) summarise(out);
            return;
        }
        // The pattern broke: the held line was no repeat.
        if (repeats_ > 0) summarise(out);
        written(std::string(held_), held_at_, out);
    }
    // Compared after the held line was written: with A B written, then A and C, A goes out and C
    // is checked against B.
    if (known_ == 2 && line == earlier_) {
        holding_ = true;
        held_.assign(line);
        held_at_ = at;
        return;
    }
    if (repeats_ > 0) summarise(out);
    written(std::string(line), at, out);
}

void RepeatFold::reset() noexcept {
    holding_ = false;
    repeats_ = 0;
    known_ = 0;
}

void RepeatFold::written(std::string line, WallClock::time_point at, std::vector<Line>& out) {
    out.push_back({line, at});
    earlier_ = std::move(last_);
    last_ = std::move(line);
    known_ = std::min(known_ + 1, 2);
}

void RepeatFold::summarise(std::vector<Line>& out) {
    const std::string times = repeats_ == 1 ? std::string("once") : std::to_string(repeats_) + " times";
    out.push_back({"log: the last 2 lines came again " + times + " since " + time_of_day(repeats_since_), repeats_last_});
    repeats_ = 0;
}
