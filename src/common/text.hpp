#pragma once
// Small text helpers shared by the server, the store, the machine link and the
// logger.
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

// `text` with these escaped, everything else as it is:
// - bytes below 0x20 (except those in `keep`) and 0x7f as \xNN;
// - in valid UTF-8, the C1 controls U+0080..U+009F, the line and paragraph
//   separators U+2028 and U+2029 and the bidirectional controls (U+061C,
//   U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) as \u{N} (lower-case hex);
// - bytes 0x80..0x9f that are not part of a valid UTF-8 sequence as \xNN, since
//   some terminals read a lone 0x9b as a control sequence, and every other byte
//   that is not part of valid UTF-8 too, so that every line written is UTF-8.
std::string escape_controls(std::string_view text, std::string_view keep = {});

// b"..." rendering of raw bytes: \n \r \t \0 \" \\ escaped, other bytes outside
// 0x20..0x7e as \xNN (lower-case hex).
std::string bytes_literal(std::string_view bytes);

// "..." rendering of text with backslash and double quote escaped.
std::string quote_text(std::string_view text);

// As escape_controls and bytes_literal (without its b"" around), appended to
// `out` as far as it stays within `limit` bytes, so that a large text costs
// only what is kept of it; an escape or a UTF-8 sequence is never cut. They
// return how many bytes of the input they took.
std::size_t append_escaped(std::string& out, std::string_view text, std::string_view keep, std::size_t limit);
std::size_t append_literal(std::string& out, std::string_view bytes, std::size_t limit);
