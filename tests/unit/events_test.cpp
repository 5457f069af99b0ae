/*
 * Pins down how the text of an event message becomes a verdict: run the checks, ignore it, or
 * report it as not JSON. Each test hands raw text to classify_event and, where the reason matters,
 * reads the optional error string it fills. Malformed, overflowing and too deeply nested input
 * must come back as a verdict, not as an exception or a crash.
 */
#include "machine/link/events.hpp"

#include <gtest/gtest.h>

TEST(EventMessages, WhichOnesRunTheChecks) {
    struct Case {
        const char* text;
        EventVerdict verdict;
    };
    // The checks run for an object whose "action" is exactly the string "contact_end", unless
    // "error" is a string; null, a number, false or an object there does not hold them back. Other
    // valid JSON is ignored, even a bare string or array with the right word.
    const Case cases[] = {
        {R"({"action":"contact_end"})", EventVerdict::run_checks},
        {R"({"action":"contact_end","error":null})", EventVerdict::run_checks},
        {R"({"action":"contact_end","error":42})", EventVerdict::run_checks},
        {R"({"action":"contact_end","error":{"text":"x"}})", EventVerdict::run_checks},
        {R"({"error":false,"action":"contact_end","other":[1]})", EventVerdict::run_checks},
        {R"({"action":"contact_end","error":"socket 3 failed"})", EventVerdict::ignore},
        {R"({"action":"contact_end","error":""})", EventVerdict::ignore},
        {R"({"action":"CONTACT_END"})", EventVerdict::ignore},
        {R"({"action":["contact_end"]})", EventVerdict::ignore},
        {R"({"event":"contact_end"})", EventVerdict::ignore},
        {R"({"action":"contact_start"})", EventVerdict::ignore},
        {R"(["contact_end"])", EventVerdict::ignore},
        {R"("contact_end")", EventVerdict::ignore},
        {R"(42)", EventVerdict::ignore},
        {"contact_end", EventVerdict::not_json},
        {"", EventVerdict::not_json},
        {R"({"action":"contact_end")", EventVerdict::not_json},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_event(c.text), c.verdict) << c.text;
}

TEST(EventMessages, ParseErrorsNameLineAndColumn) {
    std::string error;
    ASSERT_EQ(classify_event("{\n  \"action\": contact_end}", &error), EventVerdict::not_json);
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    EXPECT_NE(error.find("column"), std::string::npos) << error;
}

// Found by fuzz/events_fuzz.cpp (fuzz/regressions/events/): a number past the
// range of a double made the JSON reader throw out_of_range, which escaped.
TEST(EventMessages, NumbersOutOfRangeAreNotJson) {
    // A double ends near 1.8e308. The second text has a matching action, yet the number still
    // spoils the whole message.
    for (const char* text : {R"({"a":1e400})", R"({"action":"contact_end","n":-1e400})"}) {
        std::string error;
        // Starts as another verdict, so a throw cannot pass for not_json below.
        EventVerdict verdict = EventVerdict::ignore;
        EXPECT_NO_THROW(verdict = classify_event(text, &error)) << text;
        EXPECT_EQ(verdict, EventVerdict::not_json) << text;
        EXPECT_NE(error.find("number overflow"), std::string::npos) << error;
    }
}

TEST(EventMessages, NestedBeyondTheLimitIsNotJsonAndIgnored) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); };
    std::string why;
    // The outer object counts as a level: 511 arrays inside it make 512, the deepest accepted; one
    // more makes 513.
    EXPECT_EQ(classify_event(R"({"action":"contact_end","x":)" + nested(511) + "}"), EventVerdict::run_checks);
    EXPECT_EQ(classify_event(R"({"action":"contact_end","x":)" + nested(512) + "}", &why), EventVerdict::not_json);
    EXPECT_NE(why.find("deeper than 512"), std::string::npos) << why;
    // Two million levels would exhaust a usual stack if each took a nested call.
    EXPECT_EQ(classify_event(nested(2000000)), EventVerdict::not_json);
}
