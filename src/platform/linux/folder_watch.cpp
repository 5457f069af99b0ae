/*
 * Lets a thread sleep until a file, or a neighbour whose name starts with the file's name,
 * changes. watch_file() sets up an inotify descriptor for the folder and an eventfd for stopping;
 * wait() polls both and has take_notices() sort the file's notices from those of other entries.
 */
#include "platform/folder_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace platform {
namespace {

// Owns both descriptors and closes them when destroyed, so no thread may still be in wait() or
// stop() by then.
class InotifyWatch final : public FolderWatch {
public:
    InotifyWatch(int notices, int stop, std::string prefix) noexcept
        : notices_(notices), stop_(stop), prefix_(std::move(prefix)) {}
    ~InotifyWatch() override {
        ::close(notices_);
        ::close(stop_);
    }
    InotifyWatch(const InotifyWatch&) = delete;
    InotifyWatch& operator=(const InotifyWatch&) = delete;

    Woke wait(std::chrono::milliseconds timeout) override {
        // A fixed deadline, so that notices of other files don't stretch the wait: with a timeout
        // of 1000 ms and such a notice after 300, the next poll gets about 700.
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd fds[2] = {{stop_, POLLIN, 0}, {notices_, POLLIN, 0}};
            // Kept from going below 0, because poll() takes a negative timeout as waiting without
            // end.
            const int ready = ::poll(fds, 2, static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count())));
            if (ready < 0) {
                if (errno == EINTR) continue;
                return Woke::lost;
            }
            // Looked at before the notices, so a stop wins over a change. The eventfd is never
            // read and so stays readable, which makes later waits answer `stopped` too.
            if (fds[0].revents) return Woke::stopped;
            if (ready == 0) return Woke::timed_out;
            if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return Woke::lost;
            const Woke woke = take_notices();
            if (woke != Woke::timed_out) return woke;
            // only other files of the folder (the log): wait on for the rest of the time
        }
    }

    void stop() noexcept override {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stop_, &one, sizeof one);
    }

private:
    // What the queued notices say: changed, lost, or timed_out for nothing of ours.
    Woke take_notices() {
        alignas(inotify_event) char buffer[4096];
        Woke woke = Woke::timed_out;
        for (;;) {
            const ssize_t got = ::read(notices_, buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR) continue;
                // The descriptor doesn't block, so this means that the queue is drained.
                if (errno == EAGAIN) return woke;
                return Woke::lost;
            }
            if (got == 0) return woke;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // The folder itself was removed, moved or unmounted, or its watch is gone.
                if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) return Woke::lost;
                // Notices were dropped: one of them may have been ours.
                if (event->mask & IN_Q_OVERFLOW) woke = Woke::changed;
                // A prefix match: for "jobs.db", "jobs.db-journal" counts as well. Notices about
                // the folder itself carry no name.
                if (event->len > 0 && std::strncmp(event->name, prefix_.c_str(), prefix_.size()) == 0) woke = Woke::changed;
                // `len` includes the padding after the name, so this lands on the next notice.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    int notices_;
    int stop_;
    std::string prefix_;
};

}  // namespace

std::unique_ptr<FolderWatch> watch_file(const std::filesystem::path& file) {
    // A bare file name has no parent path, and its folder is the current one.
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    const int notices = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notices < 0) return nullptr;
    const int stop = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (stop < 0) {
        ::close(notices);
        return nullptr;
    }
    auto watch = std::make_unique<InotifyWatch>(notices, stop, file.filename().string());  // closes both from here
    const std::uint32_t what = IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    // Also fails where the path is no folder, because of IN_ONLYDIR; `watch` then closes both
    // descriptors.
    if (::inotify_add_watch(notices, folder.c_str(), what) < 0) return nullptr;
    return watch;
}

}  // namespace platform

