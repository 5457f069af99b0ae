#pragma once
// The log file's open: only a file of our own, reached without following a
// link and without waiting on whatever stands at the path. The log file's
// rules (rotation, what is done with a path that is refused) are in
// common/log_file.cpp, which is given this function by main.
#include "common/log_file.hpp"

#include <cstddef>
#include <filesystem>
#include <string>

namespace platform {

// `path` opened for appending and created when missing, as a LogFileOpener.
// Refused, and left as it is: anything but a regular file with exactly one
// link (a symbolic link or, on Windows, any reparse point; a FIFO, a socket, a
// device; a second name of a file elsewhere). A refused path is never written
// and, with `start_over`, never emptied.
Result<OpenedLogFile> open_log_file(const std::filesystem::path& path, bool start_over);

// The last `limit` bytes of the file at `path` (all of it when shorter), taken
// by the same rules as the open above: what the writer would refuse is not
// read either (the error says what it is), and nothing at the path can make
// the read wait: a link put there would show another file, a FIFO would hold
// the reader for good.
Result<std::string> read_log_file_end(const std::filesystem::path& path, std::size_t limit);

}  // namespace platform
