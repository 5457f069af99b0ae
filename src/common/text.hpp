#pragma once
// Small text helpers shared by the server, the store and the machine link.
#include <string>
#include <string_view>

bool is_utf8(std::string_view bytes) noexcept;
bool iequals(std::string_view a, std::string_view b) noexcept;
std::string to_lower(std::string_view text);
