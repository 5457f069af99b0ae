#pragma once
// The store's own (SettingsStore::keep_current): the row a store keeps in
// memory, and the thread that keeps it current. It knows nothing of SQLite:
// the store hands it the look at the file.
#include "store/settings.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform {
class FolderWatch;
}

class KeptRow {
public:
    // The thread's look at the file: its row in force, or why there is none;
    // `row_unusable` set when the file was read and its row is what fails. It
    // may wait out another program's lock: nobody waits on the thread.
    using Check = std::function<Result<SettingsRow>(bool& row_unusable)>;

    // `watched`: the file whose change notices wake the thread (none, or none
    // to be had: it looks every `period`); `name`: the file in log lines.
    KeptRow(std::optional<std::filesystem::path> watched, std::string name, std::chrono::milliseconds period,
            Check check);
    // Stops the thread and waits for its end.
    ~KeptRow();
    KeptRow(const KeptRow&) = delete;
    KeptRow& operator=(const KeptRow&) = delete;

    // Starts the thread (once): a look at once, then one on each change the
    // system tells of and every settings_quiet_check, or every `period` where
    // it tells of none or while the file can't be read.
    void start();

    // The kept row; with none, what `read_file` gives (read without the lock),
    // kept unless a save came meanwhile.
    template <class ReadFile>
    Result<SettingsRow> current(ReadFile&& read_file) {
        std::uint64_t saves_before = 0;
        {
            std::lock_guard lock(mutex_);
            if (row_) return *row_;
            saves_before = saves_;
        }
        Result<SettingsRow> row = read_file();
        if (row) keep_read(saves_before, *row);
        return row;
    }

    // A save of the store's own, `row` as the file now has it (none: it can't
    // be used): in use at once, and a look begun before it does not undo it.
    void saved(std::optional<SettingsRow> row);

    // Why the kept row is the one read last and not the file's, or nothing.
    std::optional<UnreadableFile> unreadable() const;

private:
    void run();
    std::unique_ptr<platform::FolderWatch> watch_file() const;
    // What a look made of the kept row. Under mutex_.
    void take_check(Result<SettingsRow> row, bool row_unusable);
    void keep_read(std::uint64_t saves_before, const SettingsRow& row);
    // The file read or written again: what was said of it holds no more. Under mutex_.
    void readable_again();

    const std::optional<std::filesystem::path> watched_;
    const std::string name_;
    const std::chrono::milliseconds period_;
    const Check check_;

    mutable std::mutex mutex_;
    std::optional<SettingsRow> row_;
    std::optional<UnreadableFile> unreadable_;  // why `row_` is the one read last, not the file's
    std::uint64_t saves_ = 0;                   // a look that began before a save must not undo it
    bool stop_ = false;
    std::condition_variable wake_;
    platform::FolderWatch* watch_ = nullptr;  // the thread's, while it has one
    std::thread thread_;
};
