#pragma once
// The machine's JSON re-written compactly: members in ascending byte order of
// their keys (of a repeated key, the last), integers exact, other numbers in the
// shortest form that reads back (".0" on whole values), only the escapes JSON
// requires. An error when `body` is not one JSON document of UTF-8, or nests
// deeper than `max_depth`. A leading byte order mark is skipped, and a NUL byte
// ends the document.
#include "common/error.hpp"

#include <cstddef>
#include <string>
#include <string_view>

Result<std::string> rewrite_json_compact(std::string_view body, std::size_t max_depth);

// Room `write_json_double` may use.
inline constexpr std::size_t json_double_room = 32;

// A finite double as the output writes it, into `out` (json_double_room bytes);
// returns the end. The shortest digits that read back to `d` (std::to_chars's,
// the closest of them when several are as short); a plain decimal for
// 1e-4 <= |d| < 1e15, with ".0" on a whole value; otherwise one digit, the
// rest after a point, and "e", a sign and at least two exponent digits.
char* write_json_double(char* out, double d) noexcept;
