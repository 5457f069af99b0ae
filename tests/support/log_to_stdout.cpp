// Test programs log as the program does, to standard output, where
// StdoutCapture reads it.
#include "common/log.hpp"
#include "platform/console.hpp"

namespace {
const bool installed = (set_log_sink({platform::write_stdout, platform::stdout_is_read()}), true);
}  // namespace
