#include "machine/http/proxy.hpp"

#include <gtest/gtest.h>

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
