#pragma once
// UTF-8 and the UTF-16 the wide Win32 calls take.
#include <string>
#include <string_view>

namespace platform::win32 {
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
}  // namespace platform::win32
