// The dashboard's language (language_folder, web/file_routes.hpp) from the
// request's headers.
//
// Input: lines separated by '\n', one header each; a line's first byte picks the
// header name (mostly spellings of Accept-Language), the rest is its value.
#include "common/text.hpp"
#include "fuzz_support.hpp"
#include "web/file_routes.hpp"

#include <optional>
#include <string>

namespace {
constexpr std::string_view names[] = {"Accept-Language", "accept-language", "ACCEPT-LANGUAGE",
                                      "Accept-Languages", "Accept", "X-Accept-Language"};
}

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
    // "zh_cn" when a comma-separated piece holds "zh-Hans", "zh" or "zh-CN": as
    // the last two hold "zh" and "zh" holds no comma, when the value holds "zh".
    const bool chinese = expected_header && expected_header->find("zh") != std::string::npos;
    FUZZ_CHECK(folder == (chinese ? "zh_cn" : "en"));

    const std::string* seen = snapshot.header("accept-language");
    FUZZ_CHECK((seen != nullptr) == expected_header.has_value());
    if (seen) FUZZ_CHECK(*seen == *expected_header);
    return 0;
}
