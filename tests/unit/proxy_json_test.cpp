#include "common/text.hpp"
#include "machine/http/proxy.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>

TEST(CompactJson, RewritesTheMachinesAnswer) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {R"({ "b" : 1,  "a" : 1.50, "c": 2 })", R"({"a":1.5,"b":1,"c":2})"},
        {R"({"x": 2.0})", R"({"x":2.0})"},
        {R"({"k": 1, "k": 2})", R"({"k":2})"},
        {R"([18446744073709551615, -9223372036854775808, 12345678901234567890])",
         R"([18446744073709551615,-9223372036854775808,12345678901234567890])"},
        {R"({"z": {"b": [true, null], "a": "\u00e9\n"}})", "{\"z\":{\"a\":\"\xc3\xa9\\n\",\"b\":[true,null]}}"},
        {R"("just a string")", R"("just a string")"},
        {"  42 \n", "42"},
    };
    for (const auto& c : cases) {
        auto r = compact_json(c.in, nullptr);
        ASSERT_TRUE(r) << c.in;
        EXPECT_EQ(*r, c.out) << c.in;
    }
}

TEST(CompactJson, RefusesWhatIsNotOneDocument) {
    for (const char* bad : {"", "   ", "<html>404</html>", "{\"a\":1} {\"b\":2}", "{\"a\":}", "\"\xff\""})
        EXPECT_FALSE(compact_json(bad, nullptr)) << bad;
}

// The writer it replaced, to the byte: nlohmann/json's parse and compact dump,
// on the edge cases the fuzz target starts from.
TEST(CompactJson, WritesWhatTheReplacedWriterWrote) {
    const std::filesystem::path seeds = PELORIN_SOURCE_DIR "/fuzz/corpus/json_compact";
    int compared = 0;
    for (const auto& file : std::filesystem::directory_iterator(seeds)) {
        std::ifstream in(file.path(), std::ios::binary);
        const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::optional<std::string> expected;
        if (json_depth_within(body, machine_json_depth)) {
            try {
                expected = nlohmann::json::parse(body).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            } catch (const nlohmann::json::exception&) {
            }
        }
        const auto got = compact_json(body, nullptr);
        EXPECT_EQ(got.has_value(), expected.has_value()) << body.substr(0, 200);
        if (expected && got) {
            EXPECT_EQ(*got, *expected) << body.substr(0, 200);
        }
        ++compared;
    }
    EXPECT_GT(compared, 30);
}

TEST(CompactJson, GivesAnIndentedRenderingForTheDiagnostics) {
    std::string pretty;
    ASSERT_TRUE(compact_json(R"({"b":[1],"a":1})", &pretty));
    EXPECT_EQ(pretty, "{\n  \"a\": 1,\n  \"b\": [\n    1\n  ]\n}");
}

TEST(HeaderChecks, NamesAndValues) {
    EXPECT_TRUE(valid_header_name("Content-Type"));
    EXPECT_TRUE(valid_header_name("x_custom!#$%&'*+.^`|~"));
    for (const char* bad : {"", "bad name", "bad:name", "bad(name)", "n\xc3\xa9"}) EXPECT_FALSE(valid_header_name(bad)) << bad;
    EXPECT_TRUE(valid_header_value("text/plain;\tq=1"));
    EXPECT_TRUE(valid_header_value("caf\xc3\xa9"));
    for (const char* bad : {"a\rb", "a\nb", "a\x01", "a\x7f"}) EXPECT_FALSE(valid_header_value(bad));
}
