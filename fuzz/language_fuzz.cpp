// The dashboard's language (language_folder, web/file_routes.hpp) from the
// request's headers.
//
// Input: lines separated by '\n', one header each; a line's first byte picks the
// header name (mostly spellings of Accept-Language), the rest is its value.
#include "common/text.hpp"
#include "fuzz_support.hpp"
#include "web/file_routes.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <vector>

namespace {
constexpr std::string_view names[] = {"Accept-Language", "accept-language", "ACCEPT-LANGUAGE",
                                      "Accept-Languages", "Accept", "X-Accept-Language"};

std::vector<std::string_view> split(std::string_view text, char at) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t cut = text.find(at);
        parts.push_back(text.substr(0, cut));
        if (cut == std::string_view::npos) return parts;
        text.remove_prefix(cut + 1);
    }
}

// A piece's weight as RFC 9110 writes it: the first "q=" parameter, 1 without
// one; a weight that can't be read counts as 1.
double weight(const std::vector<std::string_view>& parameters) {
    for (std::size_t i = 1; i < parameters.size(); ++i) {
        const std::string_view p = trim_blanks(parameters[i]);
        if (p.size() < 2 || (p[0] != 'q' && p[0] != 'Q') || p[1] != '=') continue;
        const std::string_view digits = trim_blanks(p.substr(2));
        double q = -1;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), q);
        const bool read = ec == std::errc() && end == digits.data() + digits.size() && q >= 0 && q <= 1;
        return read ? q : 1;
    }
    return 1;
}

// The choice as the README tells it: Chinese when a piece's tag holds "zh" and
// weighs more than every piece naming English ("en", "en-..."), or as much and
// comes first; Chinese when only Chinese is named; English otherwise.
bool prefers_chinese(std::string_view header) {
    double best_zh = -1, best_en = -1;
    std::size_t first_zh = 0, first_en = 0, at = 0;
    for (const std::string_view piece : split(header, ',')) {
        const auto parameters = split(piece, ';');
        const std::string_view tag = trim_blanks(parameters[0]);
        const double q = weight(parameters);
        const bool zh = tag.find("zh") != std::string_view::npos;
        const bool en = !zh && (iequals(tag, "en") || (tag.size() > 3 && iequals(tag.substr(0, 3), "en-")));
        if (zh && q > best_zh) best_zh = q, first_zh = at;
        if (en && q > best_en) best_en = q, first_en = at;
        ++at;
    }
    if (best_zh < 0) return false;
    if (best_en < 0) return true;
    return best_zh > best_en || (best_zh == best_en && first_zh < first_en);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest = as_text(data, size);
    Request request;
    request.target = "/index.html";
    std::optional<std::string> expected_header;  // the last Accept-Language, any letter case
    while (!rest.empty()) {
        const std::size_t cut = rest.find('\n');
        std::string_view line = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
        if (line.empty()) continue;
        const std::string_view name = names[static_cast<unsigned char>(line[0]) % std::size(names)];
        const std::string value(line.substr(1));
        request.headers.emplace_back(std::string(name), value);
        if (iequals(name, "Accept-Language")) expected_header = value;
    }

    const auto snapshot = RequestSnapshot::of(request);
    const std::string folder = language_folder(snapshot);
    const bool chinese = expected_header && prefers_chinese(*expected_header);
    FUZZ_CHECK(folder == (chinese ? "zh_cn" : "en"));
    // The add-on's own words choose as the pages do.
    FUZZ_CHECK((request_language(request) == Language::zh) == chinese);
    // A header that names Chinese and no English is Chinese, whatever its weights.
    if (expected_header && expected_header->find("zh") != std::string::npos &&
        expected_header->find("en") == std::string::npos && expected_header->find("EN") == std::string::npos &&
        expected_header->find("En") == std::string::npos && expected_header->find("eN") == std::string::npos &&
        expected_header->find(',') == std::string::npos && expected_header->find(';') == std::string::npos)
        FUZZ_CHECK(folder == "zh_cn");

    const std::string* seen = snapshot.header("accept-language");
    FUZZ_CHECK((seen != nullptr) == expected_header.has_value());
    if (seen) FUZZ_CHECK(*seen == *expected_header);
    return 0;
}
