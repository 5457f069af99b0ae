/*
 * Splits a URL path into segments, decodes them and rebuilds a relative path from those clean_tail
 * accepts. Splitting comes before decoding, so an encoded slash stays inside its segment and is
 * refused there instead of starting a new one; PathTail then joins the accepted components with
 * the separator asked for.
 */
#include "web/segments.hpp"

#include "common/text.hpp"

#include <filesystem>

namespace {
int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A % without two hex digits after it is kept as it stands. Decoding happens once: "%2541"
        // gives "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::optional<PathTail> clean_tail(const std::vector<std::string_view>& raw_segments) {
    PathTail tail;
    for (std::string_view raw : raw_segments) {
        std::string segment = percent_decode(raw);
        if (!is_utf8(segment)) return std::nullopt;
        // Tested before the leading-dot rule, which would refuse it. "a/../b" leaves just "b"; a
        // ".." with nothing before it is dropped, so the result can't climb above its root.
        if (segment == "..") {
            if (!tail.components.empty()) tail.components.pop_back();
            continue;
        }
        if (segment.empty()) continue;
        const char first = segment.front();
        const char last = segment.back();
        if (first == '.' || first == '*') return std::nullopt;
        if (last == ':' || last == '>' || last == '<') return std::nullopt;
        if (segment.find_first_of("/\\") != std::string::npos) return std::nullopt;
        tail.components.push_back(std::move(segment));
    }
    return tail;
}

std::string PathTail::joined(char separator) const {
    std::string out;
    for (const auto& c : components) {
        if (!out.empty()) out.push_back(separator);
        out += c;
    }
    return out;
}

std::string PathTail::native() const {
    // The cast is for Windows, where the separator is a wide character.
    return joined(static_cast<char>(std::filesystem::path::preferred_separator));
}
