#include "common/text.hpp"
#include "machine/http/proxy.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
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

namespace {

std::string replaced_writer(const std::string& body) {
    return nlohmann::json::parse(body).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Numbers at the edges of each layout: the plain decimal up to 15 digits before
// the point and 3 zeros after it, the exponent form beyond, subnormals, signed
// zero, whole numbers held as doubles. The replaced writer's Grisu2 wrote some
// doubles with more digits than needed (`longer_before`): there the output is the
// shortest form, which reads back to the same double.
TEST(CompactJson, WritesNumbersInTheShortestFormThatReadsBack) {
    struct Case {
        const char* in;
        const char* out;
        bool longer_before = false;
    };
    const Case cases[] = {
        {"0.0", "0.0"},
        {"-0.0", "-0.0"},
        {"-0", "0"},
        {"0e5", "0.0"},
        {"-1e-400", "-0.0"},  // underflow, as strtod reads it
        {"1e-400", "0.0"},
        {"4.0", "4.0"},
        {"-2.50", "-2.5"},
        {"1e2", "100.0"},
        {"1.5e3", "1500.0"},
        {"0.1", "0.1"},
        {"123456789012345.0", "123456789012345.0"},
        {"999999999999999.9", "999999999999999.9"},
        {"1e14", "100000000000000.0"},
        {"1e15", "1e+15"},
        {"1234567890123456.0", "1.234567890123456e+15"},
        {"9007199254740993.0", "9.007199254740992e+15"},
        {"1e21", "1e+21"},
        {"1.5e21", "1.5e+21"},
        {"18446744073709551616", "1.8446744073709552e+19"},  // past uint64
        {"-9223372036854775809", "-9.223372036854776e+18"},  // past int64
        {"0.0001", "0.0001"},
        {"0.00012345", "0.00012345"},
        {"0.00001", "1e-05"},
        {"1.2345e-5", "1.2345e-05"},
        {"1e-7", "1e-07"},
        {"-1e-7", "-1e-07"},
        {"1e-10", "1e-10"},
        {"1e100", "1e+100"},
        {"-1.5e-100", "-1.5e-100"},
        {"1.7976931348623157e308", "1.7976931348623157e+308"},
        {"2.2250738585072014e-308", "2.2250738585072014e-308"},  // smallest normal
        {"2.225073858507201e-308", "2.225073858507201e-308"},    // largest subnormal
        {"1e-320", "1e-320"},
        {"4.9406564584124654e-324", "5e-324"},  // smallest subnormal
        {"0.000649", "0.000649", true},           // was 0.0006489999999999999
        {"13.448156", "13.448156", true},         // was 13.448156000000001
        {"8e23", "8e+23", true},                  // was 7.999999999999999e+23
        {"1.3164367751946822e15", "1.3164367751946822e+15", true},  // was ...823: as short, less close
    };
    for (const auto& c : cases) {
        const std::string in = std::string("[") + c.in + "]";
        const std::string out = std::string("[") + c.out + "]";
        const auto got = compact_json(in, nullptr);
        ASSERT_TRUE(got) << c.in;
        EXPECT_EQ(*got, out) << c.in;
        const std::string before = replaced_writer(in);
        if (!c.longer_before) {
            EXPECT_EQ(before, out) << c.in;
            continue;
        }
        EXPECT_LE(got->size(), before.size()) << c.in;
        EXPECT_NE(*got, before) << c.in;
        EXPECT_EQ(std::strtod(c.out, nullptr), nlohmann::json::parse(before)[0].get<double>()) << c.in;
    }
    // An exponent past Boost.JSON's reach takes the slow road; its numbers come
    // out as everywhere else.
    const auto slow = compact_json("[1e-99999999999, 0.000649, 8e23, 2.50]", nullptr);
    ASSERT_TRUE(slow);
    EXPECT_EQ(*slow, "[0.0,0.000649,8e+23,2.5]");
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
