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
// destroyed, SIGUSR1 for choosing "Home", SIGHUP for "Restart" and SIGUSR2 for
// "Exit" (the items that do that, wherever they are and whatever their label). The signals are
// blocked in every thread and taken with sigwait by one thread of their own,
// at all times, whatever the others do: it hands the tray's events to
// dispatch() in the order they came, and a second SIGINT or SIGTERM (or one
// after "Exit") ends the process at once, also while an action (a restart
// waiting on a slow machine, say) or the orderly end is under way.

namespace platform {
namespace {

sigset_t tray_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&set, s);
    return set;
}

// What the signal thread hands to dispatch(). Made once and never destroyed:
// the signal thread runs until the process ends.
struct TrayEvents {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<int> queue;  // SIGHUP, SIGUSR1, SIGUSR2, or end_event
    bool end_asked = false;
};

constexpr int end_event = 0;  // the window is destroyed

// Which signal chooses which item.
ItemRole item_chosen_by(int signal) {
    switch (signal) {
        case SIGUSR1: return ItemRole::home;
        case SIGHUP: return ItemRole::restart;
        case SIGUSR2: return ItemRole::exit;
        default: return ItemRole::other;
    }
}

// Asks dispatch() to end; a later SIGINT or SIGTERM then ends the process at once.
void ask_end(TrayEvents& events) {
    events.end_asked = true;
    events.queue.push_back(end_event);
    events.ready.notify_one();
}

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
            ask_end(events);
        } else if (std::find(events.queue.begin(), events.queue.end(), received) == events.queue.end()) {
            // One already waiting counts once, like a pending signal.
            events.queue.push_back(received);
            events.ready.notify_one();
        }
    }
}

class PosixTray final : public Tray {
public:
    Result<void> set_icon(const std::filesystem::path& icon_file) override {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(icon_file, ec)) return fail("no icon file at " + icon_file.string());
        return {};
    }

    // No picture is shown here: the calls are taken and change nothing.
    Result<void> set_away_icon(std::span<const unsigned char> icon_file) override {
        if (icon_file.empty()) return fail("no icon picture");
        return {};
    }
    void set_state_picture(bool) override {}

    Result<void> add_item(const std::string& text, Action action, ItemRole role) override {
        items_.push_back({text, std::move(action), role});
        return {};
    }

    Result<void> add_separator() override {
        items_.push_back({});
        return {};
    }

    // A line no signal chooses: it has no action.
    Result<void> add_state_line(const std::string& text) override {
        items_.push_back({text, nullptr});
        return {};
    }

    // No menu to show it in: only kept, as the tooltip is.
    void set_state_line(const std::string& text) override {
        std::lock_guard lock(tooltip_mutex_);
        state_line_ = text;
    }

    // Nothing is drawn; only checked as the window's menu would.
    Result<void> set_default_item(std::size_t position) override {
        if (position >= items_.size() || !items_[position].action) return fail("no item at that position");
        return {};
    }

    // No notification area to show it in: only kept.
    void set_tooltip(const std::string& text) override {
        std::lock_guard lock(tooltip_mutex_);
        tooltip_ = text;
    }

    bool session_ending() const override { return false; }  // no desktop session here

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
            if (event == end_event) return {};
            const ItemRole role = item_chosen_by(event);
            auto item = std::find_if(items_.begin(), items_.end(), [&](const Item& i) {
                return role != ItemRole::other && i.action && i.role == role;
            });
            if (item == items_.end()) continue;
            if (auto done = item->action(); !done) return done;
        }
    }

    void close() override {
        TrayEvents& events = tray_events();
        std::lock_guard lock(events.mutex);
        ask_end(events);
    }

    void remove_icon() override {}

private:
    struct Item {
        std::string text;
        Action action;  // none for a separator
        ItemRole role = ItemRole::other;
    };
    std::vector<Item> items_;
    std::mutex tooltip_mutex_;  // and the state line's
    std::string tooltip_;
    std::string state_line_;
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

namespace {

// xdg-open, which hands an address to the browser and a folder to the file
// manager.
Result<void> open_with_desktop(const std::string& target) {
    // The child must not inherit our blocked signals.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    const char* argv[] = {"xdg-open", target.c_str(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "xdg-open", nullptr, &attr, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail(std::string("xdg-open: ") + std::strerror(rc));
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return fail(std::string("xdg-open: ") + std::strerror(errno));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail("xdg-open could not open " + target + " (exit status " +
                    std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
    return {};
}

}  // namespace

Result<void> open_url(const std::string& url) { return open_with_desktop(url); }

Result<void> open_folder(const std::filesystem::path& folder) { return open_with_desktop(folder.string()); }

}  // namespace platform
