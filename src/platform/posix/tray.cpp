#include "platform/tray.hpp"

#include "platform/console.hpp"

#include "common/log.hpp"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

// No desktop tray here: SIGINT and SIGTERM stand for the window being
// destroyed, SIGHUP for choosing "Restart" (position 1), SIGUSR1 for "Home"
// (position 0). The signals are blocked in every thread and taken with sigwait.

namespace platform {
namespace {

sigset_t tray_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&set, s);
    return set;
}

// The first SIGINT or SIGTERM asks for an orderly end, which may wait on a
// slow machine; a second one ends the process at once.
void end_on_second_signal() {
    std::thread([] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        int received = 0;
        if (sigwait(&set, &received) == 0) {
            write_stderr("second signal: ending at once\n");
            (void)log_flush(log_flush_at_fatal_end);
            std::_Exit(128 + received);
        }
    }).detach();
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

    Result<void> dispatch() override {
        const sigset_t set = tray_signals();
        for (;;) {
            int received = 0;
            if (sigwait(&set, &received) != 0) return fail("sigwait failed");
            std::size_t position;
            switch (received) {
                case SIGINT:
                case SIGTERM: end_on_second_signal(); return {};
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
};

}  // namespace

void prepare_process() {
    const sigset_t set = tray_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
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
