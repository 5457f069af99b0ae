// How long a look-up in the embedded dashboard takes.
//   cmake --build build --target bundle_bench && ./build/bench/bundle_bench
#include "bundle/bundle.h"

#include <benchmark/benchmark.h>

namespace {

const char* names[] = {"en/index.html", "zh_cn/about.js", "de/favicon.ico", "zh_tw/site.webmanifest", "fr/index.html"};

void BundleGet(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        const unsigned char* data = nullptr;
        benchmark::DoNotOptimize(bundle_get(names[i++ % 5], &data));
        benchmark::DoNotOptimize(data);
    }
}
BENCHMARK(BundleGet);

void BundleContainsQuiet(benchmark::State& state) {
    bundle_set_log_sink(nullptr);
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(bundle_contains(names[i++ % 5]));
}
BENCHMARK(BundleContainsQuiet);

void BundleContainsLogged(benchmark::State& state) {
    // The diagnostic block built for every look-up, handed to a sink that drops it.
    bundle_set_log_sink([](const char* bytes, std::size_t length) { benchmark::DoNotOptimize(bytes[length - 1]); });
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(bundle_contains(names[i++ % 5]));
    bundle_set_log_sink(nullptr);
}
BENCHMARK(BundleContainsLogged);

void ContentType(benchmark::State& state) {
    const char* paths[] = {"zh_cn/job.js", "en/site.webmanifest", "C:\\assets\\en\\x.CSS", "en/README"};
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(bundle_content_type(paths[i++ % 4]));
}
BENCHMARK(ContentType);

}  // namespace

BENCHMARK_MAIN();
