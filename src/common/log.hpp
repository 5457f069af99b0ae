#pragma once
// Diagnostics: whole lines on standard output, each handed to the system in one write.
#include <string>
#include <string_view>

// Where lines go: the program's start installs standard output (through the
// platform layer), so this folder needs no system code. Until then nothing is
// written. Install it before other threads start.
struct LogSink {
    void (*write)(std::string_view bytes) noexcept = nullptr;  // one call per line, errors dropped
    bool read = false;  // whether anybody can read what is written
};
void set_log_sink(LogSink sink) noexcept;

// False when nobody can read standard output (no console, or /dev/null); callers
// with costly formatting on hot paths skip it then. What a reader sees is the same.
bool log_enabled() noexcept;

// Writes `line` and a newline. Never throws, never fails the caller. Bytes below
// 0x20 and 0x7f are written as \xNN: outside text (paths, headers, addresses,
// event text) can neither split a line in two nor end one early.
void log_line(std::string_view line) noexcept;

// Writes text of the program's own that spans lines (an indented dump) and a
// newline; control bytes other than the line breaks are escaped as in log_line.
void log_lines(std::string_view text) noexcept;

// `text` with bytes below 0x20 (except those in `keep`) and 0x7f written as \xNN.
std::string escape_controls(std::string_view text, std::string_view keep = {});

// Writes several lines, already joined with '\n' and ending in one, as one write.
void log_block(std::string_view block) noexcept;

// Writes `prefix`, then `bytes` as a byte-string literal (b"..." as
// bytes_literal renders it, or "..." without `b_prefix`), and a newline: one
// line, written in pieces so that a large answer needs only a small buffer;
// other lines wait until it is whole. Nothing is formatted when nobody reads.
void log_bytes(std::string_view prefix, std::string_view bytes, bool b_prefix = true) noexcept;

// b"..." rendering of raw bytes: \n \r \t \0 \" \\ escaped, other bytes outside
// 0x20..0x7e as \xNN (lower-case hex).
std::string bytes_literal(std::string_view bytes);

// "..." rendering of text with backslash and double quote escaped.
std::string quote_text(std::string_view text);
