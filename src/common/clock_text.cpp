#include "common/clock_text.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace {

// Standard C's own calls, which hand back a shared buffer: copied out under a
// lock of ours. Every caller in the program comes through here, and the
// systems' reentrant variants differ in name and in the order of arguments.
bool broken_down(std::time_t t, std::tm& out, bool local) noexcept {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const std::tm* made = local ? std::localtime(&t) : std::gmtime(&t);
    if (!made) return false;
    out = *made;
    return true;
}

// The offset of local time from UTC in minutes, from the two broken-down forms
// of the same instant: portable where tm_gmtoff and %z are not.
long offset_minutes(const std::tm& local, const std::tm& utc) noexcept {
    // The two dates are at most a day apart, but tm_yday restarts at New Year, so the year decides
    // first. Local 00:30 on 1 January against 23:30 UTC gives 1440 - 1380 = 60.
    long days = 0;
    if (local.tm_year != utc.tm_year)
        days = local.tm_year > utc.tm_year ? 1 : -1;
    else
        days = local.tm_yday - utc.tm_yday;
    return days * 1440 + (local.tm_hour - utc.tm_hour) * 60L + (local.tm_min - utc.tm_min);
}

}  // namespace

std::string utc_text(WallClock::time_point at) {
    const auto since = at.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
    std::tm utc{};
    if (!broken_down(static_cast<std::time_t>(seconds.count()), utc, false)) return "";
    char text[96];  // room for any int the fields could hold
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
}

std::string local_time_text(WallClock::time_point at, bool milliseconds) {
    const auto since = at.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
    const auto t = static_cast<std::time_t>(seconds.count());
    std::tm local{}, utc{};
    if (!broken_down(t, local, true) || !broken_down(t, utc, false)) return utc_text(at);
    const long offset = offset_minutes(local, utc);
    const long size = offset < 0 ? -offset : offset;
    char fraction[16] = "";
    if (milliseconds) std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
    char text[128];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d%s %c%02ld:%02ld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, fraction,
                  offset < 0 ? '-' : '+', size / 60, size % 60);
    return text;
}
