/*
 * Shows text in a modal box, so the caller waits until it is dismissed.
 */
#include "platform/dialogs.hpp"

#include "platform/win32/text.hpp"

#include <windows.h>

namespace platform {

bool show_message(const std::string& text) {
    const std::wstring wide = win32::widen(text);
    return ::MessageBoxW(nullptr, wide.c_str(), wide.c_str(), MB_OK) != 0;
}

}  // namespace platform
