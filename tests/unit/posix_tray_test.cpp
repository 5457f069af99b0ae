// The Linux stand-in for the tray: a signal chooses the item that does its
// work, whatever its label says (the labels may be translated).
#include "platform/tray.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Labels in another language, and an item that only bears a signal's old
// label; each action sends the next signal, so that they come one at a time.
// Says on standard error what was chosen.
[[noreturn]] void choose_by_signals() {
    alarm(20);  // a signal that chose nothing would leave dispatch() waiting for good
    platform::prepare_process();
    auto tray = platform::Tray::create();
    if (!tray) std::_Exit(2);
    std::string chosen;
    using platform::ItemRole;
    const auto step = [&chosen](const char* what, int next) {
        return [&chosen, what, next]() -> Result<void> {
            chosen += what;
            if (next) kill(getpid(), next);
            return {};
        };
    };
    (void)(*tray)->add_item("设置", step("settings ", 0), ItemRole::other);
    (void)(*tray)->add_item("主页", step("home ", SIGHUP), ItemRole::home);
    (void)(*tray)->add_item("Home", step("a label only ", 0), ItemRole::other);
    (void)(*tray)->add_item("重新启动", step("restart ", SIGUSR2), ItemRole::restart);
    platform::Tray& shown = **tray;
    (void)shown.add_item("退出", [&chosen, &shown]() -> Result<void> {
        chosen += "exit";
        shown.close();
        return {};
    }, ItemRole::exit);
    kill(getpid(), SIGUSR1);
    const auto done = shown.dispatch();
    std::fprintf(stderr, "chosen: %s\n", chosen.c_str());
    std::_Exit(done ? 0 : 3);
}

// As the program does it, before any other thread: the signals are blocked in
// every thread, so a signal to the process reaches the tray's own. The test
// process has threads of its own, so a child with only one does it.
[[noreturn]] void in_a_process_of_its_own() {
    const pid_t child = fork();
    if (child < 0) std::_Exit(4);
    if (child == 0) choose_by_signals();
    int status = 0;
    if (waitpid(child, &status, 0) != child) std::_Exit(5);
    std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 6);
}

#if defined(__SANITIZE_THREAD__)
#define PELORIN_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PELORIN_UNDER_TSAN 1
#endif
#endif

TEST(PosixTraySignals, EachSignalChoosesTheItemThatDoesItsWorkWhateverItsLabel) {
#ifdef PELORIN_UNDER_TSAN
    // ThreadSanitizer refuses threads started after a fork of a process with
    // threads, which is how this runs; the plain and the ASan builds run it.
    GTEST_SKIP() << "a fork with threads: not under ThreadSanitizer";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(in_a_process_of_its_own(), testing::ExitedWithCode(0), "chosen: home restart exit\n");
}

}  // namespace
