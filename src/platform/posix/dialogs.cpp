#include "platform/dialogs.hpp"

#include "platform/console.hpp"

#include "common/log.hpp"
#include "common/text.hpp"

namespace platform {

// No desktop box here: the operator reads it on standard error, where the
// machine's text (an error it reported) may not steer the terminal.
bool show_message(const std::string& text) {
    write_stderr(escape_controls(text, "\n") + "\n");
    return true;
}

}  // namespace platform
