// Test programs set up the process as the program's start-up does: they log
// to standard output, where StdoutCapture reads it, and request bodies give
// their memory back at once (the memory tests measure that).
#include "support/stdout_capture.hpp"

#include "platform/console.hpp"
#include "platform/network.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>

#include <unistd.h>

namespace test_log {
namespace {

// Never destroyed: a failed check on another thread may be told while the
// static destructors run.
struct Captures {
    std::mutex mutex;
    int depth = 0;
    int told_on = -1;  // the outermost capture's saved standard output
};
Captures& captures() {
    static Captures& c = *new Captures;
    return c;
}

void write_all(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// GoogleTest reports a failed check on standard output, which a capture has
// turned into its file: the report would go away with it.
class FailuresPastCaptures : public testing::EmptyTestEventListener {
    void OnTestPartResult(const testing::TestPartResult& result) override {
        if (!result.failed()) return;
        Captures& c = captures();
        std::lock_guard lock(c.mutex);
        if (c.told_on < 0) return;
        std::string text = result.file_name() ? std::string(result.file_name()) : std::string("unknown file");
        if (result.line_number() >= 0) text += ":" + std::to_string(result.line_number());
        text += ": Failure (while standard output was captured)\n";
        text += result.message();
        text += "\n";
        write_all(c.told_on, text);
    }
};

}  // namespace

LogSink standard_output() noexcept { return {platform::write_stdout, true}; }

void capture_begins(int saved) noexcept {
    Captures& c = captures();
    std::lock_guard lock(c.mutex);
    if (c.depth++ == 0) c.told_on = saved;
}

void capture_ends() noexcept {
    Captures& c = captures();
    std::lock_guard lock(c.mutex);
    if (--c.depth == 0) c.told_on = -1;
}

}  // namespace test_log

namespace {
const bool installed = (set_log_sink(test_log::standard_output()), platform::return_large_blocks(),
                        testing::UnitTest::GetInstance()->listeners().Append(new test_log::FailuresPastCaptures),
                        true);
}  // namespace
