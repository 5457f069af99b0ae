#pragma once
#include <string_view>

namespace platform {

// True when standard output leads somewhere a person or program can read:
// not closed, not the null device, and (on Windows) attached at all.
bool stdout_is_read() noexcept;
// The same for standard error.
bool stderr_is_read() noexcept;

// Hands `bytes` to standard output in a single system write; errors are dropped.
void write_stdout(std::string_view bytes) noexcept;

// Same for standard error (fatal messages, the message box stand-in).
void write_stderr(std::string_view bytes) noexcept;

}  // namespace platform
