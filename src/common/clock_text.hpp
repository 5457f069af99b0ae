#pragma once
// Wall-clock times as text, for people (the log file, the settings page) and
// for pages' scripts (/status).
#include <chrono>
#include <string>

using WallClock = std::chrono::system_clock;

// "2026-12-17T20:30:05.123Z": UTC, milliseconds; what a script's Date reads.
std::string utc_text(WallClock::time_point at);

// "2026-12-17 21:30:05.123 +01:00": this PC's local time with its offset from
// UTC, milliseconds only when asked for. What an operator reads beside the
// clock on the desktop.
std::string local_time_text(WallClock::time_point at, bool milliseconds = false);
