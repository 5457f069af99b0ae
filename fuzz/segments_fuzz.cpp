// The path-tail rules of http/segments.hpp (split_path, clean_tail) and percent_decode.
// Input: a raw path tail as it stands in a request target.
#include "common/text.hpp"
#include "fuzz_support.hpp"
#include "http/segments.hpp"

#include <string>
#include <vector>

namespace {

// The path with every run of '/' made one and no '/' at either end.
std::string collapsed(std::string_view path) {
    std::string out;
    for (char c : path) {
        if (c == '/' && (out.empty() || out.back() == '/')) continue;
        out.push_back(c);
    }
    if (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

std::string join(const std::vector<std::string_view>& parts) {
    std::string out;
    for (auto p : parts) {
        if (!out.empty()) out.push_back('/');
        out += p;
    }
    return out;
}

void check_split(std::string_view path, const std::vector<std::string_view>& segments) {
    const char* previous_end = path.data();
    for (auto s : segments) {
        FUZZ_CHECK(!s.empty());
        FUZZ_CHECK(s.find('/') == std::string_view::npos);
        // Views into the path, in order.
        FUZZ_CHECK(s.data() >= previous_end && s.data() + s.size() <= path.data() + path.size());
        previous_end = s.data() + s.size();
    }
    FUZZ_CHECK(join(segments) == collapsed(path));
}

void check_decode(std::string_view text) {
    const std::string decoded = percent_decode(text);
    FUZZ_CHECK(decoded.size() <= text.size());
    if (text.find('%') == std::string_view::npos) FUZZ_CHECK(decoded == text);
    // Any bytes, every one escaped, decode back to themselves.
    FUZZ_CHECK(percent_decode(percent_encode_all(text)) == text);
}

void check_tail(const std::vector<std::string_view>& segments) {
    const auto tail = clean_tail(segments);
    if (!tail) return;
    FUZZ_CHECK(tail->components.size() <= segments.size());
    for (const auto& c : tail->components) {
        // Nothing the rules refuse gets through, and no ".." (or ".") survives.
        FUZZ_CHECK(!c.empty());
        FUZZ_CHECK(is_utf8(c));
        FUZZ_CHECK(c.front() != '.' && c.front() != '*');
        FUZZ_CHECK(c.back() != ':' && c.back() != '>' && c.back() != '<');
        FUZZ_CHECK(c.find_first_of("/\\") == std::string::npos);
    }
    const std::string joined = tail->joined('/');
    FUZZ_CHECK(joined.find("..") != 0);
    FUZZ_CHECK(joined.find("/..") == std::string::npos);
    (void)tail->native();

    // The cleaned components, escaped and joined again, are a tail that cleans
    // to the same components.
    std::string encoded;
    for (const auto& c : tail->components) {
        if (!encoded.empty()) encoded.push_back('/');
        encoded += percent_encode_all(c);
    }
    const auto again = clean_tail(split_path(encoded));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->components == tail->components);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view path = as_text(data, size);
    const auto segments = split_path(path);
    check_split(path, segments);
    check_decode(path);
    check_tail(segments);
    return 0;
}
