#pragma once
// The rules for a path-tail parameter such as /api/<path..> or /<file..>.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The cleaned relative path of a tail: decoded components, ".." applied.
struct PathTail {
    std::vector<std::string> components;
    // Components joined with the system's path separator (for diagnostics).
    std::string native() const;
    // Components joined with '/'.
    std::string joined(char separator = '/') const;
};

// Percent-decodes each raw segment and applies the rules; nullopt when refused:
// not UTF-8 after decoding, starts with '.' or '*', ends with ':', '>' or '<',
// or holds '/' or '\'. ".." removes the previous component, if any.
std::optional<PathTail> clean_tail(const std::vector<std::string_view>& raw_segments);

// Splits a path at '/', dropping empty segments.
std::vector<std::string_view> split_path(std::string_view path);
