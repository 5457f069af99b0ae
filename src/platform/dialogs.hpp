#pragma once
#include <string>

namespace platform {

// A modal box without owner, caption and text both `text`, one OK button;
// returns once it has been closed, false when it could not be shown.
bool show_message(const std::string& text);

}  // namespace platform
