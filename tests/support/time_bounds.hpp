#pragma once
// Time bounds that state a promise ("answers meanwhile", "ends at once") are
// written as they hold for the plain build, with room for a busy 2-core machine.
// The sanitizers check every memory access at run time and make this code
// slower by their own factor (ThreadSanitizer up to about 10x here,
// AddressSanitizer about 3x); `slack` scales a bound's margin by it, so the
// promise is still checked there without failing for the instrumentation.
#include <chrono>

namespace test_time {

#if defined(__SANITIZE_THREAD__)
inline constexpr int slowdown = 10;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int slowdown = 3;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr int slowdown = 10;
#elif __has_feature(address_sanitizer)
inline constexpr int slowdown = 3;
#else
inline constexpr int slowdown = 1;
#endif
#else
inline constexpr int slowdown = 1;
#endif

template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> slack(std::chrono::duration<Rep, Period> d) {
    return d * slowdown;
}

// The same for a limit given in milliseconds (the helpers' `int ms`).
constexpr int slack_ms(int ms) { return ms * slowdown; }

}  // namespace test_time
