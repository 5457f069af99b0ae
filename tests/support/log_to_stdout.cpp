// Test programs set up the process as the program's start-up does: they log
// to standard output, where StdoutCapture reads it, and request bodies give
// their memory back at once (the memory tests measure that).
#include "common/log.hpp"
#include "platform/console.hpp"
#include "platform/network.hpp"

namespace {
const bool installed = (set_log_sink({platform::write_stdout, platform::stdout_is_read()}),
                        platform::return_large_blocks(), true);
}  // namespace
