/*
 * Cuts a path into raw segments and turns those of a tail into checked components. Splitting comes
 * before decoding, so an encoded slash can't create a segment of its own.
 */
#include "http/segments.hpp"

#include "common/text.hpp"

#include <filesystem>

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // The last segment sets start to size + 1, which ends the loop. "/a//b" gives "a" and "b", as
    // views into `path`.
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
        // Tested before the leading-dot rule, which would refuse it. With nothing left to remove
        // it is ignored: "a/../../b" gives "b".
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
    // The separator is a wide character on Windows, hence the cast.
    return joined(static_cast<char>(std::filesystem::path::preferred_separator));
}
