#include "common/log_file.hpp"

#include "common/log.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

namespace {

// The path as UTF-8 (string() can't render every name on Windows).
std::string path_text(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::string errno_text(int error) {
    return error != 0 ? std::generic_category().message(error) : std::string("unknown failure");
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
    explicit State(std::filesystem::path p) : path(std::move(p)), older(path) { older += ".1"; }

    std::filesystem::path path, older;
    std::ofstream out;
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

    // The stamp of the last time used: a batch's lines share one.
    bool stamped = false;
    WallClock::time_point stamped_at{};
    std::string stamp;

    void write(std::string_view lines, WallClock::time_point now) {
        if (broken && now < retry_at) {
            left_out += count_lines(lines);
            return;
        }
        if (!out.is_open()) {
            if (!open(std::ios::app, now)) {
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
        for (std::size_t at = 0; at < lines.size();) {
            std::size_t end = lines.find('\n', at);
            if (end == std::string_view::npos) end = lines.size();
            take(lines.substr(at, end - at), now);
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

    bool open(std::ios::openmode mode, WallClock::time_point at) {
        out.clear();
        errno = 0;
        // A path, not a narrow string: Windows opens it by its wide name, so a
        // profile folder with any name works.
        out.open(path, std::ios::out | std::ios::binary | mode);
        if (!out.is_open()) {
            fail(errno_text(errno), at);
            return false;
        }
        std::error_code ec;
        const auto found = std::filesystem::file_size(path, ec);
        size = ec ? 0 : found;
        return true;
    }

    // The batch so far into the file, and out of the process's hands: a crash
    // loses at most the batch at hand.
    bool flush(WallClock::time_point at) {
        if (buffer.empty()) return true;
        errno = 0;
        out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        out.flush();
        if (!out) {
            fail(errno_text(errno), at);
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

    bool rotate(WallClock::time_point at) {
        out.close();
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
        if (!open(ec ? std::ios::trunc : std::ios::app, at)) return false;
        if (ec)
            append("log: can't rename " + path_text(path) + " to " + path_text(older) + " (" + ec.message() +
                       "); the file was started over",
                   at);
        return true;
    }

    void fail(const std::string& reason, WallClock::time_point at) {
        out.close();
        out.clear();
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

LogFile::LogFile(std::filesystem::path path) : state_(std::make_unique<State>(std::move(path))) {}

LogFile::~LogFile() = default;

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

void write_file(std::string_view lines) noexcept {
    FileSink& sink = file_sink();
    std::lock_guard lock(sink.mutex);
    if (sink.file) sink.file->write(lines);
}

}  // namespace

void log_to_file(const std::filesystem::path& path) noexcept {
    try {
        auto file = std::make_unique<LogFile>(path);
        FileSink& sink = file_sink();
        {
            std::lock_guard lock(sink.mutex);
            sink.file.swap(file);
        }
        set_log_sink({write_file, true}, LogOutput::file);
    } catch (...) {
        // No file: the lines go to standard output only.
    }
}
