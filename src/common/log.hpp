#pragma once
// Diagnostics: whole lines on standard output, each handed to the system in one write.
#include <string>
#include <string_view>

// False when nobody can read standard output (no console, or /dev/null); callers
// with costly formatting on hot paths skip it then. What a reader sees is the same.
bool log_enabled() noexcept;

// Writes `line` and a newline. Never throws, never fails the caller.
void log_line(std::string_view line) noexcept;

// Writes several lines, already joined with '\n' and ending in one, as one write.
void log_block(std::string_view block) noexcept;

// b"..." rendering of raw bytes: \n \r \t \0 \" \\ escaped, other bytes outside
// 0x20..0x7e as \xNN (lower-case hex).
std::string bytes_literal(std::string_view bytes);

// "..." rendering of text with backslash and double quote escaped.
std::string quote_text(std::string_view text);
