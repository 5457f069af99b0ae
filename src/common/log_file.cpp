#include "common/log_file.hpp"

#include "common/log.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::uint64_t count_lines(std::string_view lines) {
    auto count = static_cast<std::uint64_t>(std::count(lines.begin(), lines.end(), '\n'));
    if (!lines.empty() && lines.back() != '\n') ++count;
    return count;
}

}  // namespace

struct LogFile::State {
    State(std::filesystem::path path, LogFileOpener open) : file(std::move(path), open) {}

    OwnLogFile file;
    LogGap gap;
    RepeatFold repeats;
    std::string buffer;                // this batch's lines, not yet written
    std::uint64_t buffered_lines = 0;  // of the logger's among them, lost if the batch is
    std::vector<RepeatFold::Line> folded;  // what one line of the logger's puts into the file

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
        if (gap.paused(now)) {
            gap.lost(count_lines(lines));
            return;
        }
        if (!file.is_open()) {
            if (!open(now)) {
                gap.lost(count_lines(lines));
                return;
            }
            if (auto note = gap.reopened()) emit(*note, now, false);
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
        if (gap.broken()) {
            gap.lost(1);
            return;
        }
        folded.clear();
        repeats.take(line, at, folded);
        for (const auto& l : folded) emit(l.text, l.at, true);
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
        if (gap.broken()) {
            if (counts) gap.lost(1);
            return;
        }
        const std::size_t bytes = stamp_of(at).size() + text.size() + 2;
        const std::uintmax_t held = file.size() + buffer.size();
        if (held + bytes > log_file_limit && held > 0) {
            if (!flush(at) || !rotate(at)) {
                if (counts) gap.lost(1);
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

    bool open(WallClock::time_point at) {
        if (auto opened = file.open(false); !opened) {
            fail(opened.error().text, at);
            return false;
        }
        return true;
    }

    // The batch so far into the file, and out of the process's hands: a crash
    // loses at most the batch at hand.
    bool flush(WallClock::time_point at) {
        if (buffer.empty()) return true;
        if (auto written = file.append(buffer); !written) {
            fail(written.error().text, at);
            return false;
        }
        buffer.clear();
        buffered_lines = 0;
        gap.flushed();
        return true;
    }

    bool rotate(WallClock::time_point at) {
        auto rotated = file.rotate();
        if (!rotated) {
            fail(rotated.error().text, at);
            return false;
        }
        if (!rotated->empty()) append(*rotated, at);
        return true;
    }

    void fail(const std::string& reason, WallClock::time_point at) {
        file.close();
        const bool first = gap.failed(reason, at, buffered_lines + (repeats.holding() ? 1 : 0));
        buffer.clear();
        buffered_lines = 0;
        repeats.reset();
        if (!first) return;
        // Also queued for this file, where it is counted as left out.
        log_line("log: can't write " + file.name() + ": " + reason +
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
