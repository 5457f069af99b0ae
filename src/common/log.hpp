#pragma once
// Diagnostics: whole lines on standard output and in the log file (log_file.hpp).
//
// Callers never wait on the output: a line is put into a queue of the sink's
// own and written by one writer thread per sink. When the output stalls (a
// terminal paused, a pipe nobody reads) and the queue is full, lines are
// dropped, and the next line that is written is preceded by
// "log: N lines dropped while the output was stalled". Lines stay whole and in
// order; what a reader sees is otherwise the bytes written before the queue.
#include "common/clock_text.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

// Where lines go: the program's start installs standard output (through the
// platform layer, so this folder needs no system code) and the log file. Until
// then nothing is written. Each sink has a queue and a writer of its own, so one that stalls
// holds up neither the callers nor the other sink.
// Where one call's lines begin in a batch that a sink is given, and when the
// call was made: a sink that stalls must not move the times of what waited.
struct LogStamp {
    std::size_t start;
    WallClock::time_point at;
};
struct LogSink {
    void (*write)(std::string_view bytes) noexcept = nullptr;  // whole lines, one or more per call; errors dropped
    bool read = false;  // whether anybody can read what is written
    // Used in place of `write` when set: the batch with the times of its calls.
    void (*write_stamped)(std::string_view bytes, const LogStamp* stamps, std::size_t count) noexcept = nullptr;
};
enum class LogOutput { standard_output, file };
void set_log_sink(LogSink sink, LogOutput output = LogOutput::standard_output) noexcept;

// Bytes that may wait in one sink's queue; a line that finds no room is dropped.
inline constexpr std::size_t log_queue_bytes = 4 * 1024 * 1024;
// A longer line is cut there and ends in " [log: N more bytes left out]", N
// counted in the text given (log_bytes: in the raw bytes).
inline constexpr std::size_t log_line_limit = 1024 * 1024;
// What one call leaves in the log file at most (standard output gets up to
// log_line_limit); the rest ends in " [log: N more bytes left out of the file]",
// counted as above. The machine's answers (up to a mebibyte each) would
// otherwise push every other line out of the bounded file.
inline constexpr std::size_t log_file_line_limit = 2 * 1024;

// False when no sink is read (no console or /dev/null, and no log file); callers
// with costly formatting on hot paths skip it then. What a reader sees is the same.
bool log_enabled() noexcept;
// Whether that one sink is read.
bool log_enabled(LogOutput output) noexcept;

// Lines that come once per request or per frame from the machine. Standard
// output gets each of them; the bounded log file takes the first
// log_file_flood_lines of a kind in each log_file_flood_window and sums up the
// rest in one line when the window has passed, so that a flood (thousands of
// refused requests, a machine's ping storm) can't push the start-up lines and
// the first failure out of the file. A file sink set anew starts its windows
// anew.
// `detail`: lines for a reader of standard output only (the machine's pings
// and pongs, its answers, headers), which in the file would bury what support
// reads there.
enum class LogFlood : unsigned char { none, request, frame, detail };
inline constexpr std::size_t log_file_flood_lines = 40;
inline constexpr std::chrono::seconds log_file_flood_window{60};

// Writes `line` and a newline. Never throws, never fails, never waits on the
// output. Control characters are escaped (escape_controls, text.hpp): outside
// text (paths, headers, addresses, event text) can neither split a line in two,
// end one early, nor steer the terminal or the direction of the text.
void log_line(std::string_view line, LogFlood flood = LogFlood::none) noexcept;

// As log_line, with `in_file` in the log file in place of `line`: for text that
// must not be kept on disk, such as a request's body.
void log_private_line(std::string_view line, std::string_view in_file, LogFlood flood = LogFlood::none) noexcept;

// For the log file only: what support reads there of the program's life (its
// start, the link's changes of state, a changed machine address), which the
// lines on standard output already tell in their own way.
void log_file_line(std::string_view line) noexcept;

// As log_line and log_block, for standard output only: a page load's lines,
// which in the bounded file would push out what matters.
void log_console_line(std::string_view line) noexcept;
void log_console_block(std::string_view block) noexcept;

// Writes text of the program's own that spans lines (an indented dump) and a
// newline; control characters other than the line breaks are escaped as in log_line.
void log_lines(std::string_view text, LogFlood flood = LogFlood::none) noexcept;

// Writes several lines, already joined with '\n' and ending in one, together;
// control characters other than the line breaks are escaped as in log_line.
void log_block(std::string_view block, LogFlood flood = LogFlood::none) noexcept;

// Writes `prefix`, then `bytes` as a byte-string literal (b"..." as
// bytes_literal renders it, or "..." without `b_prefix`), and a newline: one
// line, cut at log_line_limit (only that much of the bytes is rendered, so a
// large answer costs little). Nothing is formatted when nobody reads.
void log_bytes(std::string_view prefix, std::string_view bytes, bool b_prefix = true,
               LogFlood flood = LogFlood::none) noexcept;

// Waits until every line queued before the call has been handed to its sink (and
// a count of dropped lines not yet told is written). For tests, and for the
// program's end, so that its last lines are not lost.
void log_flush() noexcept;
// The same, waiting at most `limit`; false when lines were still waiting then
// (the output stalled). For ends that must not hang on the output.
bool log_flush(std::chrono::milliseconds limit) noexcept;
// The same for one sink: a reader of the log file need not wait on a console
// that nobody reads.
bool log_flush(LogOutput output, std::chrono::milliseconds limit) noexcept;
// How long a fatal end waits for its last lines before it ends anyway.
inline constexpr std::chrono::milliseconds log_flush_at_fatal_end{500};
