#pragma once
// Word of changes to a file of one folder, so that a thread that keeps the
// file's content in memory can sleep until the file changes instead of looking
// at it on a timer.
#include <chrono>
#include <filesystem>
#include <memory>

namespace platform {

class FolderWatch {
public:
    enum class Woke {
        changed,    // an entry whose name begins with the prefix was written, made, renamed or removed
        timed_out,  // nothing such within the time
        stopped,    // stop() was called, now or before
        lost,       // the folder went, or the watch failed: make a new one
    };
    virtual ~FolderWatch() = default;
    // One waiter at a time.
    virtual Woke wait(std::chrono::milliseconds timeout) = 0;
    // From any thread; every wait from then on answers `stopped` at once.
    virtual void stop() noexcept = 0;
};

// A watch on the folder of `file`, for the entries whose names begin with the
// file's name (a database's journal with it), or null where none can be had
// (no such folder; no notices on this system, as on Windows): the caller then
// looks on a timer.
std::unique_ptr<FolderWatch> watch_file(const std::filesystem::path& file);

}  // namespace platform
