/*
 * Runs raw URL paths through split_path and clean_tail and compares the rejoined result. The cases
 * cover dot segments, percent escapes and refused characters, then the join with the system's own
 * separator.
 */
#include "http/segments.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace {
// nullopt means refused, while an empty string is an accepted path with no segments left.
std::optional<std::string> tail_of(std::string_view path) {
    auto t = clean_tail(split_path(path));
    if (!t) return std::nullopt;
    return t->joined('/');
}
}  // namespace

TEST(Segments, CleanedTails) {
    struct Case {
        const char* path;
        std::optional<std::string> expected;  // nullopt: refused
    };
    // A ".." with nothing left to remove is dropped. A malformed escape stays as text, but one
    // that decodes to a separator or to broken UTF-8 refuses the whole path.
    const Case cases[] = {
        {"v3/json/query/machine_info", "v3/json/query/machine_info"},
        {"a/../v3/json", "v3/json"},
        {"../../index.html", "index.html"},
        {"a/b/../../..", ""},
        {"a//b", "a/b"},
        {"caf%C3%A9.js", "caf\xc3\xa9.js"},
        {"100%25", "100%"},
        {"bad%zzescape", "bad%zzescape"},
        {"trailing%", "trailing%"},
        {"%2e%2e/x", "x"},  // an encoded ".." is still ".."
        {".x", std::nullopt},
        {".", std::nullopt},
        {"a/.hidden/b", std::nullopt},
        {"*x", std::nullopt},
        {"x:", std::nullopt},
        {"x>", std::nullopt},
        {"x<", std::nullopt},
        {"a%2Fb", std::nullopt},
        {"a%5Cb", std::nullopt},
        {"%ff", std::nullopt},
        {"a.b:c", "a.b:c"},
        {"x*", "x*"},
    };
    for (const auto& c : cases) EXPECT_EQ(tail_of(c.path), c.expected) << c.path;
}

TEST(Segments, NativeJoinUsesTheSystemSeparator) {
    auto t = clean_tail(split_path("a/b/c"));
    ASSERT_TRUE(t);
    // On Windows the separator is a wchar_t, hence the cast.
    std::string sep(1, static_cast<char>(std::filesystem::path::preferred_separator));
    EXPECT_EQ(t->native(), "a" + sep + "b" + sep + "c");
}
