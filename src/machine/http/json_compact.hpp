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
