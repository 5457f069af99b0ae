#include "common/log_file.hpp"

#include "common/log.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <system_error>

namespace {

// The path as UTF-8 (string() can't render every name on Windows).
std::string path_text(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// "21:30:05": the line that says it carries the date in its own time.
std::string time_of_day(WallClock::time_point at) {
    const std::string text = local_time_text(at);
    return text.size() >= 19 ? text.substr(11, 8) : text;
}

std::uint64_t count_lines(std::string_view lines) {
    auto count = static_cast<std::uint64_t>(std::count(lines.begin(), lines.end(), '\n'));
    if (!lines.empty() && lines.back() != '\n') ++count;
    return count;
}

}  // namespace

struct LogFile::State {
    State(std::filesystem::path p, LogFileOpener o) : path(std::move(p)), older(path), aside(path), opener(o) {
        older += ".1";
        aside += log_file_refused_suffix;
    }

    std::filesystem::path path, older, aside;
    LogFileOpener opener;
    std::unique_ptr<LogFileHandle> out;
    std::uintmax_t size = 0;  // of the open file
    std::string buffer;       // this batch's lines, not yet written
    std::uint64_t buffered_lines = 0;

    // A file that could not be opened or written: closed until `retry_at`.
    bool broken = false;
    bool told = false;  // standard output knows
    std::string why;
    WallClock::time_point broken_since{}, retry_at{};
    bool gap = false;            // lines were lost since `broken_since`, and the file does not say so yet
    std::uint64_t left_out = 0;  // how many
    bool noted = false;          // `buffer` holds the note that says so
    std::uint64_t reported = 0;  // the count in that note

    // Repeats: the last two lines written (without their times), and a line
    // that is `earlier` again, held until the next one tells whether the pair
    // came again.
    std::string earlier, last;
    int known = 0;  // of those two
    bool holding = false;
    std::string held;
    WallClock::time_point held_at{};
    std::uint64_t repeats = 0;  // pairs counted and not yet summed up
    WallClock::time_point repeats_since{}, repeats_last{};

    // The stamp of the last time used: a call's lines share one.
    bool stamped = false;
    WallClock::time_point stamped_at{};
    std::string stamp;

    void write(std::string_view lines, WallClock::time_point now) {
        const LogStamp one{0, now};
        write(lines, &one, 1);
    }

    // `stamps` (ascending starts, the first at 0) give each line its call's time.
    void write(std::string_view lines, const LogStamp* stamps, std::size_t count) {
        const WallClock::time_point now = count > 0 ? stamps[count - 1].at : WallClock::now();
        if (broken && now < retry_at) {
            left_out += count_lines(lines);
            return;
        }
        if (!out) {
            if (!open(false, now)) {
                left_out += count_lines(lines);
                return;
            }
            if (broken) {
                // Counted off once the note is in the file.
                broken = false;
                noted = true;
                reported = left_out;
                emit("log: " + std::to_string(left_out) + " lines were left out of this file since " +
                         local_time_text(broken_since) + " (" + why + ")",
                     now, false);
            }
        }
        std::size_t call = 0;
        for (std::size_t at = 0; at < lines.size();) {
            std::size_t end = lines.find('\n', at);
            if (end == std::string_view::npos) end = lines.size();
            while (call + 1 < count && stamps[call + 1].start <= at) ++call;
            take(lines.substr(at, end - at), count > 0 ? stamps[call].at : now);
            at = end + 1;
        }
        (void)flush(now);
    }

    // One line of the logger's: written, held, or counted as a repeat.
    void take(std::string_view line, WallClock::time_point at) {
        if (broken) {
            ++left_out;
            return;
        }
        if (holding) {
            holding = false;
            if (line == last) {
                if (repeats == 0) repeats_since = held_at;
                ++repeats;
                repeats_last = at;
                if (at - repeats_since >= log_file_summary_every) summarise();
                return;
            }
            // The pattern broke: the held line was no repeat.
            if (repeats > 0) summarise();
            written(std::string(held), held_at);
        }
        if (known == 2 && line == earlier) {
            holding = true;
            held.assign(line);
            held_at = at;
            return;
        }
        if (repeats > 0) summarise();
        written(std::string(line), at);
    }

    void written(std::string line, WallClock::time_point at) {
        emit(line, at, true);
        earlier = std::move(last);
        last = std::move(line);
        known = std::min(known + 1, 2);
    }

    void summarise() {
        const std::string times = repeats == 1 ? std::string("once") : std::to_string(repeats) + " times";
        emit("log: the last 2 lines came again " + times + " since " + time_of_day(repeats_since), repeats_last, true);
        repeats = 0;
    }

    const std::string& stamp_of(WallClock::time_point at) {
        if (!stamped || at != stamped_at) {
            stamp = local_time_text(at, true);
            stamped_at = at;
            stamped = true;
        }
        return stamp;
    }

    // Appends one line after its time; the file is rotated first when the line
    // would take it past the limit. `counts`: a line that counts as left out
    // when it is lost (the logger's lines and the sums of them, not our notes).
    void emit(std::string_view text, WallClock::time_point at, bool counts) {
        if (broken) {
            if (counts) ++left_out;
            return;
        }
        const std::size_t bytes = stamp_of(at).size() + text.size() + 2;
        if (size + buffer.size() + bytes > log_file_limit && size + buffer.size() > 0) {
            if (!flush(at) || !rotate(at)) {
                if (counts) ++left_out;
                return;
            }
        }
        append(text, at);
        if (counts) ++buffered_lines;
    }

    void append(std::string_view text, WallClock::time_point at) {
        buffer += stamp_of(at);
        buffer += ' ';
        buffer += text;
        buffer += '\n';
    }

    bool open(bool start_over, WallClock::time_point at) {
        auto opened = opener(path, start_over);
        if (!opened) {
            fail(opened.error().text, at);
            return false;
        }
        if (!opened->file) {
            // Not ours: a link would carry the lines out of the folder, a FIFO
            // would hold the writer. A rename moves the entry itself, never
            // what a link leads to, so the other file stays as it is.
            const std::string what = opened->refused;
            std::error_code ec;
            std::filesystem::rename(path, aside, ec);
            if (ec) {
                fail("it is " + what + ", and it can't be moved to " + path_text(aside) + ": " + ec.message(), at);
                return false;
            }
            // Also queued for the new file, which so says why it starts here.
            log_line("log: " + path_text(path) + " was not used: it is " + what + "; it was moved to " +
                     path_text(aside) + " and a new file started");
            opened = opener(path, start_over);
            if (!opened) {
                fail(opened.error().text, at);
                return false;
            }
            if (!opened->file) {
                // Put back as soon as it was moved: somebody is at work in the folder.
                fail("it is " + opened->refused + " again after the one before was moved aside", at);
                return false;
            }
        }
        out = std::move(opened->file);
        size = start_over ? 0 : out->size();
        return true;
    }

    // The batch so far into the file, and out of the process's hands: a crash
    // loses at most the batch at hand.
    bool flush(WallClock::time_point at) {
        if (buffer.empty()) return true;
        if (auto written = out->append(buffer); !written) {
            fail(written.error().text, at);
            return false;
        }
        size += buffer.size();
        buffer.clear();
        buffered_lines = 0;
        if (noted) {
            left_out -= reported;
            gap = left_out > 0;
            noted = false;
        }
        return true;
    }

    // The new file is opened by the same rules as the first: a link put in
    // its place is refused, and never emptied on the way.
    bool rotate(WallClock::time_point at) {
        out.reset();
        std::error_code ec;
        std::filesystem::rename(path, older, ec);
        if (ec) {
            // Where a rename does not replace a file, the older one goes first.
            std::error_code ignored;
            std::filesystem::remove(older, ignored);
            ec.clear();
            std::filesystem::rename(path, older, ec);
        }
        // A file that can't be renamed (held open elsewhere) is started over:
        // the bound matters more than its older lines.
        if (!open(static_cast<bool>(ec), at)) return false;
        if (ec)
            append("log: can't rename " + path_text(path) + " to " + path_text(older) + " (" + ec.message() +
                       "); the file was started over",
                   at);
        return true;
    }

    void fail(const std::string& reason, WallClock::time_point at) {
        out.reset();
        left_out += buffered_lines + (holding ? 1 : 0);
        buffer.clear();
        buffered_lines = 0;
        noted = false;
        // What follows a gap is no repeat of what came before it.
        holding = false;
        repeats = 0;
        known = 0;
        if (!gap) broken_since = at;
        gap = true;
        broken = true;
        why = reason;
        retry_at = at + log_file_retry_after;
        if (told) return;
        told = true;
        // Also queued for this file, where it is counted as left out.
        log_line("log: can't write " + path_text(path) + ": " + reason +
                 "; diagnostics go to standard output only (the file is tried again every " +
                 std::to_string(log_file_retry_after.count()) + " minutes)");
    }
};

LogFile::LogFile(std::filesystem::path path, LogFileOpener open)
    : state_(std::make_unique<State>(std::move(path), open)) {}

LogFile::~LogFile() = default;

void LogFile::write(std::string_view lines, const LogStamp* stamps, std::size_t count) noexcept {
    try {
        state_->write(lines, stamps, count);
    } catch (...) {
        // Out of memory: the batch is lost, the program goes on.
    }
}

void LogFile::write(std::string_view lines, WallClock::time_point now) noexcept {
    try {
        state_->write(lines, now);
    } catch (...) {
        // Out of memory: the batch is lost, the program goes on.
    }
}

namespace {

// Made once and never destroyed: the logger's file writer is detached and may
// be inside a write while the process ends.
struct FileSink {
    std::mutex mutex;
    std::unique_ptr<LogFile> file;
};
FileSink& file_sink() {
    static FileSink& sink = *new FileSink;
    return sink;
}

void write_file(std::string_view lines, const LogStamp* stamps, std::size_t count) noexcept {
    FileSink& sink = file_sink();
    std::lock_guard lock(sink.mutex);
    if (sink.file) sink.file->write(lines, stamps, count);
}

}  // namespace

void log_to_file(const std::filesystem::path& path, LogFileOpener open) noexcept {
    try {
        auto file = std::make_unique<LogFile>(path, open);
        FileSink& sink = file_sink();
        {
            std::lock_guard lock(sink.mutex);
            sink.file.swap(file);
        }
        set_log_sink({nullptr, true, write_file}, LogOutput::file);
    } catch (...) {
        // No file: the lines go to standard output only.
    }
}
