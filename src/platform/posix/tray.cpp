#include "platform/tray.hpp"

#include "platform/console.hpp"

#include "common/log.hpp"

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

// No desktop tray here: SIGINT and SIGTERM stand for the window being
// destroyed, SIGHUP for choosing "Restart" (position 1), SIGUSR1 for "Home"
// (position 0). The signals are blocked in every thread and taken with sigwait
// by one thread of their own, at all times, whatever the others do: it hands
// the tray's events to dispatch() in the order they came, and a second SIGINT
// or SIGTERM ends the process at once, also while an action (a restart waiting
// on a slow machine, say) or the orderly end is under way.

namespace platform {
namespace {

sigset_t tray_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&set, s);
    return set;
}

// What the signal thread hands to dispatch(). Made once and never destroyed:
// the signal thread runs until the process ends.
struct TrayEvents {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<int> queue;  // SIGHUP, SIGUSR1, or end_event
    bool end_asked = false;
};

constexpr int end_event = 0;  // the window is destroyed

TrayEvents& tray_events() {
    static TrayEvents* const events = new TrayEvents;
    return *events;
}

// The first SIGINT or SIGTERM asks for an orderly end, which may wait on a
// slow machine; a second one ends the process at once.
[[noreturn]] void take_signals() {
    const sigset_t set = tray_signals();
    TrayEvents& events = tray_events();
    for (;;) {
        int received = 0;
        if (sigwait(&set, &received) != 0) continue;
        std::lock_guard lock(events.mutex);
        if (received == SIGINT || received == SIGTERM) {
            if (events.end_asked) {
                write_stderr("second signal: ending at once\n");
                (void)log_flush(log_flush_at_fatal_end);
                std::_Exit(128 + received);
            }
            events.end_asked = true;
            events.queue.push_back(end_event);
        } else if (std::find(events.queue.begin(), events.queue.end(), received) != events.queue.end()) {
            continue;  // already waiting: like a pending signal, it counts once
        } else {
            events.queue.push_back(received);
        }
        events.ready.notify_one();
    }
}

class PosixTray final : public Tray {
public:
    Result<void> set_icon(const std::filesystem::path& icon_file) override {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(icon_file, ec)) return fail("no icon file at " + icon_file.string());
        return {};
    }

    Result<void> add_item(const std::string&, Action action) override {
        actions_.push_back(std::move(action));
        return {};
    }

    // No notification area to show it in: only kept.
    void set_tooltip(const std::string& text) override {
        std::lock_guard lock(tooltip_mutex_);
        tooltip_ = text;
    }

    Result<void> dispatch() override {
        TrayEvents& events = tray_events();
        for (;;) {
            int event = 0;
            {
                std::unique_lock lock(events.mutex);
                events.ready.wait(lock, [&] { return !events.queue.empty(); });
                event = events.queue.front();
                events.queue.pop_front();
            }
            std::size_t position;
            switch (event) {
                case end_event: return {};
                case SIGHUP: position = 1; break;
                case SIGUSR1: position = 0; break;
                default: continue;
            }
            if (position >= actions_.size()) continue;
            if (auto done = actions_[position](); !done) return done;
        }
    }

private:
    std::vector<Action> actions_;
    std::mutex tooltip_mutex_;
    std::string tooltip_;
};

}  // namespace

void prepare_process() {
    const sigset_t set = tray_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Every thread started from here on, this one too, inherits the mask.
    try {
        std::thread(take_signals).detach();
    } catch (const std::exception& e) {
        write_stderr(std::string("fatal: the signal thread could not be started: ") + e.what() + "\n");
        std::_Exit(1);
    }
    std::signal(SIGPIPE, SIG_IGN);
    // Idle or slow clients each hold a descriptor until their time-out; the
    // usual soft limit of 1024 would let a few hundred of them lock out the
    // operator's browser, so take what the hard limit allows.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
}

Result<std::unique_ptr<Tray>> Tray::create() { return std::unique_ptr<Tray>(new PosixTray()); }

Result<void> open_url(const std::string& url) {
    // The child must not inherit our blocked signals.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "xdg-open", nullptr, &attr, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail(std::string("xdg-open: ") + std::strerror(rc));
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return fail(std::string("xdg-open: ") + std::strerror(errno));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail("xdg-open could not open " + url + " (exit status " +
                    std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
    return {};
}

}  // namespace platform
