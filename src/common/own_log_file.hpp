#pragma once
// The log file's path kept a file of its own: what stands there and is
// anything else (a symbolic link, a second link to a file elsewhere, a FIFO, a
// device) would carry the lines out of the folder or hold the writer up. It is
// moved aside to pelorin.log.refused, standard output is told why, and a new
// file starts; where it can't be moved, the file is not opened. At its limit
// the file becomes pelorin.log.1 (replacing the one before), and the new one
// is opened by the same rules.
#include "common/error.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

// An open log file. Only the platform layer can open a path without following
// links and without waiting on a FIFO (platform/log_file_open.hpp), so it makes
// these; the file's rules stay here.
class LogFileHandle {
public:
    virtual ~LogFileHandle() = default;
    // Appends all of `bytes`; the error names the system's reason.
    virtual Result<void> append(std::string_view bytes) noexcept = 0;
    // The size when it was opened.
    virtual std::uintmax_t size() const noexcept = 0;
};

struct OpenedLogFile {
    std::unique_ptr<LogFileHandle> file;  // null when the path holds something that is not ours to write
    std::string refused;                  // then what it is ("a symbolic link", "a FIFO", ...)
};

// Opens `path` for appending (emptied first with `start_over`), creating it
// when missing. A failure is a path that can't be opened at all (no folder, a
// folder in its place, no right).
using LogFileOpener = Result<OpenedLogFile> (*)(const std::filesystem::path& path, bool start_over);

inline constexpr std::string_view log_file_refused_suffix = ".refused";

class OwnLogFile {
public:
    OwnLogFile(std::filesystem::path path, LogFileOpener open);

    // Opens the path (emptied with `start_over`); what stands there and is not
    // ours is moved aside first. The error says why no file is open.
    Result<void> open(bool start_over);
    bool is_open() const noexcept { return out_ != nullptr; }
    void close() noexcept { out_.reset(); }

    // What the open file holds: its size when opened and what was appended since.
    std::uintmax_t size() const noexcept { return size_; }
    Result<void> append(std::string_view bytes) noexcept;

    // The file becomes the older one and a new one opens. Where the file can't
    // be renamed (held open elsewhere) it is started over instead, since the
    // bound matters more than its older lines: then the text returned says so,
    // to go first in it; else it is empty.
    Result<std::string> rotate();

    // The path as UTF-8, for a line of the log.
    std::string name() const;

private:
    std::filesystem::path path_, older_, aside_;
    LogFileOpener opener_;
    std::unique_ptr<LogFileHandle> out_;
    std::uintmax_t size_ = 0;
};
