// The compact re-write of the machine's answers to POSTs (compact_json,
// machine/http/proxy.hpp, over rewrite_json_compact) against the writer it
// replaced: nlohmann/json's parse and compact dump. On the same bytes both
// refuse, or both give the same output to the byte, with one known exception:
// the replaced writer's Grisu2 sometimes wrote a double with more (or other,
// less close) digits than the shortest form that reads back. Such a number may
// differ, and only as: the same double, no longer, and exactly our writer's
// form of that double.
//
// Input: the machine's answer, as it came.
#include "common/text.hpp"
#include "fuzz_support.hpp"
#include "machine/http/client.hpp"
#include "machine/http/json_compact.hpp"
#include "machine/http/proxy.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

std::optional<std::string> replaced_writer(std::string_view body) {
    if (!json_depth_within(body, machine_json_depth)) return std::nullopt;
    try {
        return nlohmann::json::parse(body).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

// A compact document cut into numbers and the text between them (strings kept
// whole, so a digit inside one is text).
std::vector<std::pair<bool, std::string>> pieces(const std::string& json) {
    std::vector<std::pair<bool, std::string>> out;
    bool in_string = false;
    for (std::size_t i = 0; i < json.size();) {
        const char c = json[i];
        const bool number_start = !in_string && (c == '-' || (c >= '0' && c <= '9'));
        if (number_start) {
            std::size_t end = i;
            while (end < json.size() && std::string_view("0123456789+-.eE").find(json[end]) != std::string_view::npos)
                ++end;
            out.emplace_back(true, json.substr(i, end - i));
            i = end;
            continue;
        }
        if (out.empty() || out.back().first) out.emplace_back(false, std::string());
        out.back().second.push_back(c);
        if (in_string && c == '\\') {
            if (i + 1 < json.size()) out.back().second.push_back(json[i + 1]);
            i += 2;
            continue;
        }
        if (c == '"') in_string = !in_string;
        ++i;
    }
    return out;
}

bool same_but_shorter_numbers(const std::string& got, const std::string& expected) {
    const auto a = pieces(got), b = pieces(expected);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        if (!a[i].first || !b[i].first) return false;
        const double value = std::strtod(b[i].second.c_str(), nullptr);
        char ours[json_double_room];
        const std::string written(ours, write_json_double(ours, value));
        if (std::strtod(a[i].second.c_str(), nullptr) != value || a[i].second.size() > b[i].second.size() ||
            a[i].second != written)
            return false;
    }
    return true;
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
    if (*got != *expected && !same_but_shorter_numbers(*got, *expected)) {
        std::fprintf(stderr, "expected %s\ngot      %s\n", expected->c_str(), got->c_str());
        FUZZ_CHECK(same_but_shorter_numbers(*got, *expected));
    }
    return 0;
}
