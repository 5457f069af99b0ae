// The per-request work before a handler runs: the snapshot of the headers and
// the door check, for an ordinary request and for one with thousands of headers
// (a hostile client fits about 10,000 into the 64 KiB header limit); and the
// work of a /status answer.
//   cmake --build build --target request_bench && ./build/bench/request_bench
#include "machine/state/link_status.hpp"
#include "store/settings.hpp"
#include "http/request_guard.hpp"
#include "http/router.hpp"
#include "web/status_routes.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

Request request_with(std::size_t extra_headers) {
    Request r;
    r.method = "GET";
    r.target = "/api/v3/json/query/machine_info?callback=cb&_=1";
    r.headers = {{"Host", "localhost:8082"},
                 {"Accept", "*/*"},
                 {"Accept-Language", "zh-CN,zh;q=0.9"},
                 {"Sec-Fetch-Site", "same-origin"},
                 {"Sec-Fetch-Mode", "no-cors"},
                 {"Sec-Fetch-Dest", "script"}};
    for (std::size_t i = 0; i < extra_headers; ++i) r.headers.emplace_back("X-" + std::to_string(i), "v");
    return r;
}

void Snapshot(benchmark::State& state) {
    const Request r = request_with(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(RequestSnapshot::of(r));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(Snapshot)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(10500)->Complexity();

void DoorCheck(benchmark::State& state) {
    const Request r = request_with(static_cast<std::size_t>(state.range(0)));
    const RequestGuard guard({"operator-pc", "operator-pc.example.lan"});
    for (auto _ : state) benchmark::DoNotOptimize(guard.check(r));
}
BENCHMARK(DoorCheck)->Arg(0)->Arg(10500);

// Every forwarded call reads the machine's address: the read of a database that
// nobody changes, as it is between saves.
void SettingsRead(benchmark::State& state) {
    const auto home = std::filesystem::temp_directory_path() / "pelorin-bench-home";
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    SettingsStore store(home / "jobs.db");
    if (!store.create_settings_table() || !store.insert_settings("bench", Settings{"127.0.0.1", 8081})) {
        state.SkipWithError("no settings table");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // settled: the reads are served from memory
    for (auto _ : state) benchmark::DoNotOptimize(store.current_settings());
    std::filesystem::remove_all(home);
}
BENCHMARK(SettingsRead);

// /status with the machine away: the record read under its lock, and the
// answer written, every summary line included.
void StatusAnswer(benchmark::State& state) {
    LinkStatusBoard board;
    board.attempting("10.0.0.5:8081");
    board.attempt_failed(Error{"connect: Connection refused", FailureKind::refused});
    board.call_failed("/api/v3/json/option/machine_io", Error{"connect: Connection refused", FailureKind::refused});
    const auto started = WallClock::now();
    for (auto _ : state)
        benchmark::DoNotOptimize(status_json(board.read(), "10.0.0.5:8081", "0.1.0", started, WallClock::now()));
}
BENCHMARK(StatusAnswer);

}  // namespace

BENCHMARK_MAIN();
