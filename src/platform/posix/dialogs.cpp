#include "platform/dialogs.hpp"

#include "platform/console.hpp"

namespace platform {

// No desktop box here: the operator reads it on standard error.
bool show_message(const std::string& text) {
    write_stderr(text + "\n");
    return true;
}

}  // namespace platform
