#pragma once
// What the fault tests measure a server under stress by: its peak memory, the
// time a call takes (a hang fails the test instead of stalling the suite) and
// the bound on a link's restart and stop.
#include "support/time_bounds.hpp"

#include <gtest/gtest.h>

#include <malloc.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace fault_bounds {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif
#else
inline constexpr bool sanitized = false;
#endif

inline constexpr std::uint64_t mib = 1024 * 1024;

inline long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    return -1;
}

// Peak resident memory of this process (the server runs in it) since
// construction, above the resident set at that moment.
class PeakGrowth {
public:
    PeakGrowth() {
        ::malloc_trim(0);  // freed heap memory, still resident, would hide new use
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5" << std::flush;  // VmHWM := VmRSS
        exact_ = static_cast<bool>(reset);
        base_kib_ = status_kib("VmRSS:");
    }
    double grown_mib() const { return static_cast<double>(status_kib("VmHWM:") - base_kib_) / 1024.0; }

    // Sanitizers keep freed memory in quarantine and add shadow memory, so their
    // resident figures say nothing about the add-on's own: bounds are checked in
    // the plain build only (and where the kernel lets the peak be reset).
    bool bound_applies() const { return !sanitized && exact_; }

    void expect_below(double bound_mib, const std::string& what) const {
        const double grown = grown_mib();
        std::printf("[ figure   ] %s: peak resident growth %.1f MiB\n", what.c_str(), grown);
        if (bound_applies()) {
            EXPECT_LT(grown, bound_mib) << what;
        }
    }

private:
    bool exact_ = false;
    long base_kib_ = 0;
};

inline long long ms_of(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// How long `f` takes, run on a thread of its own, so that a hang fails the
// test after `give_up` instead of stalling the suite.
template <class F>
Clock::duration time_of(F f, Clock::duration give_up = 30s) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    const auto start = Clock::now();
    std::thread([f, done] {
        f();
        done->set_value();
    }).detach();
    if (finished.wait_for(give_up) != std::future_status::ready) {
        ADD_FAILURE() << "still running after " << ms_of(give_up) << " ms";
        return give_up;
    }
    return Clock::now() - start;
}

inline std::string api_post(const std::string& body) {
    return "POST /api/v3/x HTTP/1.1\r\nHost: localhost:8082\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Restart and stop must finish within this, whatever the machine does: the
// slowest legitimate wait is the 5 s closing limit of one connection; the
// margin above it grows with the sanitizers' slowdown.
inline constexpr auto link_bound = 5s + test_time::slack(3s);

}  // namespace fault_bounds
