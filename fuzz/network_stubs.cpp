// The network functions that the fuzzed translation units name (save_settings in
// settings_page.cpp, handle_event_message in events.cpp) but that no fuzz target
// calls. The real ones are not in the fuzzing build (fuzz/CMakeLists.txt); these
// stop the run loudly should a target ever reach one.
#include "machine/http/status.hpp"
#include "machine/link/ws_link.hpp"

#include <cstdio>
#include <cstdlib>

namespace {
[[noreturn]] void unreachable(const char* name) {
    std::fprintf(stderr, "fuzz: %s is not part of the fuzzing build\n", name);
    std::abort();
}
}  // namespace

void start_ws_loop() { unreachable("start_ws_loop"); }
void stop_ws_loop() { unreachable("stop_ws_loop"); }
void join_ws_loop() { unreachable("join_ws_loop"); }
std::unique_lock<std::mutex> lock_ws_restarts() { unreachable("lock_ws_restarts"); }
void run_status_queries() { unreachable("run_status_queries"); }
