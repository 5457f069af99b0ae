#include "store/kept_row.hpp"

#include "common/log.hpp"
#include "platform/folder_watch.hpp"

namespace {

// A save comes as several notices (the file, its journal made and removed): the
// read waits for them to end, so that it runs once, after the writer is done,
// rather than meet a program's next save with a lock of its own.
platform::FolderWatch::Woke settled(platform::FolderWatch& watch) {
    using Woke = platform::FolderWatch::Woke;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    Woke woke = Woke::changed;
    while (woke == Woke::changed && std::chrono::steady_clock::now() < until) woke = watch.wait(std::chrono::milliseconds(50));
    return woke == Woke::timed_out ? Woke::changed : woke;
}

}  // namespace

KeptRow::KeptRow(std::optional<std::filesystem::path> watched, std::string name, std::chrono::milliseconds period,
                 Check check)
    : watched_(std::move(watched)), name_(std::move(name)), period_(period), check_(std::move(check)) {}

KeptRow::~KeptRow() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        if (watch_) watch_->stop();
    }
    wake_.notify_all();
    thread_.join();
}

void KeptRow::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void KeptRow::saved(std::optional<SettingsRow> row) {
    std::lock_guard lock(mutex_);
    ++saves_;
    readable_again();
    row_ = std::move(row);
}

std::optional<UnreadableFile> KeptRow::unreadable() const {
    std::lock_guard lock(mutex_);
    return unreadable_;
}

void KeptRow::keep_read(std::uint64_t saves_before, const SettingsRow& row) {
    std::lock_guard lock(mutex_);
    if (saves_ != saves_before || row_) return;
    row_ = row;
    readable_again();
}

void KeptRow::readable_again() {
    if (!unreadable_) return;
    unreadable_.reset();
    log_line("settings: " + name_ + " reads again");
}

// The file's row; none when that row can't be used; the one read last, said
// to be so, when the file can't be read at all. The change between the last
// two is told once each way.
void KeptRow::take_check(Result<SettingsRow> row, bool row_unusable) {
    if (row || row_unusable) {
        readable_again();
        if (row) row_ = std::move(*row);
        else row_.reset();
        return;
    }
    if (!unreadable_) {
        log_line("settings: " + name_ + " can't be read (" + row.error().text + "); " +
                 (row_ ? "the address read last stays in use" : "no address read yet"));
        unreadable_ = UnreadableFile{row.error().text, WallClock::now()};
    } else {
        unreadable_->reason = row.error().text;
    }
}

std::unique_ptr<platform::FolderWatch> KeptRow::watch_file() const {
    if (!watched_) return nullptr;
    try {
        return platform::watch_file(*watched_);
    } catch (...) {
        return nullptr;  // out of memory: looked at on the timer
    }
}

void KeptRow::run() {
    std::unique_ptr<platform::FolderWatch> watch;
    std::unique_lock lock(mutex_);
    while (!stop_) {
        // Watched before the read, so that a change during the read is told.
        if (!watch) {
            lock.unlock();
            auto made = watch_file();
            lock.lock();
            watch = std::move(made);
            watch_ = watch.get();
            if (stop_) break;
        }
        const std::uint64_t saves_before = saves_;
        lock.unlock();
        Result<SettingsRow> row = fail("out of memory");
        bool row_unusable = false;
        try {
            row = check_(row_unusable);
        } catch (...) {
            // Out of memory: the row stays as it was, looked at again soon.
        }
        lock.lock();
        if (saves_ == saves_before) take_check(std::move(row), row_unusable);
        // A file that can't be read is looked at again soon: its lock's
        // end may come with no notice (a reader's lock, say).
        if (!watch || unreadable_) {
            wake_.wait_for(lock, period_, [&] { return stop_; });
            continue;
        }
        lock.unlock();
        auto woke = watch->wait(settings_quiet_check);
        if (woke == platform::FolderWatch::Woke::changed) woke = settled(*watch);
        lock.lock();
        if (woke == platform::FolderWatch::Woke::lost) {
            watch_ = nullptr;
            watch.reset();
            // the folder gone, say: a period before it is looked for again
            wake_.wait_for(lock, period_, [&] { return stop_; });
        }
    }
    watch_ = nullptr;
}
