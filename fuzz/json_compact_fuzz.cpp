// The compact re-write of the machine's answers to POSTs (compact_json,
// machine/http/proxy.hpp, over rewrite_json_compact) against the writer it
// replaced: nlohmann/json's parse and compact dump. On the same bytes both
// refuse, or both give the same output to the byte.
//
// Input: the machine's answer, as it came.
#include "common/text.hpp"
#include "fuzz_support.hpp"
#include "machine/http/client.hpp"
#include "machine/http/proxy.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace {

std::optional<std::string> replaced_writer(std::string_view body) {
    if (!json_depth_within(body, machine_json_depth)) return std::nullopt;
    try {
        return nlohmann::json::parse(body).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = as_text(data, size);
    const auto expected = replaced_writer(body);
    const auto got = compact_json(std::string(body), nullptr);
    if (!expected) {
        FUZZ_CHECK(!got.has_value());
        FUZZ_CHECK(got.error().text.starts_with("answer is not JSON: "));
        return 0;
    }
    FUZZ_CHECK(got.has_value());
    if (*got != *expected) {
        std::fprintf(stderr, "expected %s\ngot      %s\n", expected->c_str(), got->c_str());
        FUZZ_CHECK(*got == *expected);
    }
    return 0;
}
