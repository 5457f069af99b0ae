#pragma once
// The log file beside jobs.db: the lines of standard output, each after its
// local time, in a file that stays small and keeps what matters.
//
// - Bounded: pelorin.log grows to log_file_limit, then becomes pelorin.log.1
//   (replacing the one before) and a new pelorin.log starts: at most twice the
//   limit on disk.
// - Repeats summarised: when the last two lines come again (the link's
//   "Connecting to" and "Connection failed" every second while the machine is
//   off), the repeats are counted instead of written, and a line
//   "log: the last 2 lines came again N times since HH:MM:SS" stands for them:
//   at most once a minute while they go on, and before the first line that
//   breaks the pattern. A weekend with the machine off so leaves the start-up
//   lines and the first failure in the file.
// - A file that can't be written never holds up or stops the program: standard
//   output is told once, and the file is tried again every few minutes.
// - Only a file of its own is written: what stands at the path and is anything
//   else (a symbolic link, a second link to a file elsewhere, a FIFO, a device)
//   would carry the lines out of the folder or hold the writer up. It is moved
//   aside to pelorin.log.refused, standard output is told once why, and a new
//   file starts; where it can't be moved, no file is written.
#include "common/clock_text.hpp"
#include "common/log.hpp"
#include "common/log_gap.hpp"
#include "common/own_log_file.hpp"
#include "common/repeat_fold.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

inline constexpr std::string_view log_file_name = "pelorin.log";
inline constexpr std::uintmax_t log_file_limit = 2 * 1024 * 1024;

// The file's rules in one place: the path kept a file of its own and bounded
// (OwnLogFile), repeats summed up (RepeatFold), the lines it could not take
// counted and told (LogGap).
class LogFile {
public:
    // Nothing is opened before the first write, so that making it never waits
    // on the disk.
    LogFile(std::filesystem::path path, LogFileOpener open);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Whole lines ending in '\n', as the logger's sink gets them, stamped with
    // `now` (the logger's lines are already cut and escaped). One caller at a time.
    void write(std::string_view lines, WallClock::time_point now) noexcept;
    void write(std::string_view lines) noexcept { write(lines, WallClock::now()); }
    // The same, each call's lines stamped with the time of that call.
    void write(std::string_view lines, const LogStamp* stamps, std::size_t count) noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Sends the logger's lines from now on also to the file at `path` (the logger's
// file sink): one LogFile, kept to the end of the process, since the sink's
// writer thread is never joined. Called again, the lines go to the new path.
void log_to_file(const std::filesystem::path& path, LogFileOpener open) noexcept;
