#pragma once
// Small text helpers shared by the server, the store and the machine link.
#include <cstddef>
#include <string>
#include <string_view>

bool is_utf8(std::string_view bytes) noexcept;
// `bytes` as valid UTF-8: each byte that starts no valid sequence becomes U+FFFD.
std::string valid_utf8(std::string_view bytes);
bool iequals(std::string_view a, std::string_view b) noexcept;
std::string to_lower(std::string_view text);
// Percent-decoding; an escape that is not two hex digits stays as it is. With
// `plus_is_blank` (form bodies), '+' decodes to a blank.
std::string percent_decode(std::string_view text, bool plus_is_blank = false);

// Without leading and trailing blanks and tabs.
std::string_view trim_blanks(std::string_view text) noexcept;

// The length of the longest start of UTF-16 `text` with at most `limit` units
// that does not end inside a surrogate pair. `Unit` is char16_t, or wchar_t
// where that is UTF-16 (Windows).
template <class Unit>
constexpr std::size_t utf16_cut(std::basic_string_view<Unit> text, std::size_t limit) noexcept {
    if (text.size() <= limit) return text.size();
    if (limit > 0) {
        const auto last = static_cast<unsigned long>(text[limit - 1]);
        if (last >= 0xd800 && last <= 0xdbff) return limit - 1;  // a high surrogate without its low half
    }
    return limit;
}

// Whether JSON text nests arrays and objects at most `limit` deep (strings are
// skipped; the text need not be valid). Linear and without recursion, so it can
// stand before a parser and a writer that recurse once per level.
bool json_depth_within(std::string_view text, std::size_t limit) noexcept;
