// What a caller pays for one diagnostic, with the lines written to a file, as
// standard output redirected to one would be.
//   cmake --build build --target log_bench && ./build/bench/log_bench
#include "common/log.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

int out_fd = -1;

void to_file(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t n = ::write(out_fd, bytes.data(), bytes.size());
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void open_sink() {
    if (out_fd < 0) {
        char name[] = "/tmp/pelorin-log-bench-XXXXXX";
        out_fd = ::mkstemp(name);
        ::unlink(name);
        set_log_sink({to_file, true});
    }
    ::ftruncate(out_fd, 0);
    ::lseek(out_fd, 0, SEEK_SET);
}

// Every `every` calls the queue is emptied outside the timing, so that no line
// is dropped and the figure is the caller's own cost.
template <class Log>
void run(benchmark::State& state, int every, Log log) {
    open_sink();
    int n = 0;
    for (auto _ : state) {
        log();
        if (++n == every) {
            state.PauseTiming();
            log_flush();
            n = 0;
            state.ResumeTiming();
        }
    }
    log_flush();
}

void LogLineShort(benchmark::State& state) {
    run(state, 1024, [] { log_line("file: /home/operator/.local/share/pelorin/assets/en/index.html"); });
}
BENCHMARK(LogLineShort);

void LogLineUtf8(benchmark::State& state) {
    const std::string text = "event: \xe8\xbf\x9b\xe5\x87\xba \xe4\xb8\xad\xe6\x96\x87 caf\xc3\xa9 \x1b[0m job 42 done";
    run(state, 1024, [&] { log_line(text); });
}
BENCHMARK(LogLineUtf8);

void LogBlockBundleLookup(benchmark::State& state) {
    std::string block;
    for (int i = 0; i < 121; ++i) block += "  bundle entry " + std::to_string(i) + ": en/some-file-name.js\n";
    run(state, 256, [&] { log_block(block); });
}
BENCHMARK(LogBlockBundleLookup);

void LogBytesAnswer64k(benchmark::State& state) {
    std::string answer(64 * 1024, 'a');
    for (std::size_t i = 0; i < answer.size(); i += 97) answer[i] = '\n';
    run(state, 16, [&] { log_bytes("ack: ", answer); });
}
BENCHMARK(LogBytesAnswer64k);

}  // namespace

BENCHMARK_MAIN();
