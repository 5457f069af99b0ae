/*
 * Holds the text helpers to exact results: checking UTF-8, writing bytes in readable form,
 * measuring JSON nesting and cutting UTF-16. Each test calls one helper with fixed input and
 * shares no state with the others. Many inputs hold bytes that are invalid, unprintable or zero,
 * so strings are built with explicit lengths where a zero byte would end them early.
 */
#include "common/log.hpp"
#include "common/text.hpp"

#include <gtest/gtest.h>

TEST(Utf8, AcceptsAndRefuses) {
    struct Case {
        std::string bytes;
        bool ok;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xe8\xbf\x9b\xe5\x87\xba", true},       // 进出
        {"\xf0\x9f\x98\x80", true},               // U+1F600
        {"\xff", false},                          // never valid
        {"\xc0\xaf", false},                      // overlong '/'
        {"\xe0\x80\xaf", false},                  // overlong, three bytes
        {"\xed\xa0\x80", false},                  // UTF-16 surrogate
        {"\xf4\x90\x80\x80", false},              // past U+10FFFF
        {"\xe8\xbf", false},                      // cut short
        {"a\x80" "b", false},                     // stray continuation byte
    };
    // PrintToString makes the bytes of a failing row readable even when they are not valid text.
    for (const auto& c : cases) EXPECT_EQ(is_utf8(c.bytes), c.ok) << testing::PrintToString(c.bytes);
}

TEST(BytesLiteral, EscapesLikeTheDiagnosticsNeed) {
    EXPECT_EQ(bytes_literal(""), "b\"\"");
    // The length 8 carries the string past its zero byte; without it the input would end after the
    // tab.
    EXPECT_EQ(bytes_literal(std::string("a\n\r\t\0\"\\z", 8)), R"(b"a\n\r\t\0\"\\z")");
    EXPECT_EQ(bytes_literal("\x7f\x01\xff"), R"(b"\x7f\x01\xff")");
    EXPECT_EQ(bytes_literal("{\"k\": 1}"), R"(b"{\"k\": 1}")");
}

TEST(Quoted, EscapesBackslashAndQuoteOnly) {
    EXPECT_EQ(quote_text(R"(a\b"c)"), R"("a\\b\"c")");
    // Bytes of a multibyte character pass through unchanged; only the surrounding quotes are
    // added.
    EXPECT_EQ(quote_text("\xe4\xb8\xad"), "\"\xe4\xb8\xad\"");
}

TEST(EscapeControls, EveryControlByteButTheKeptOnesBecomesHex) {
    EXPECT_EQ(escape_controls(std::string("a\nb\rc\0d\x01\x1f\x7f e\x80\xe4\xb8\xad", 16)),
              "a\\x0ab\\x0dc\\x00d\\x01\\x1f\\x7f e\\x80\xe4\xb8\xad");
    // The second argument lists the control bytes to keep: the line ends stay, while the tab
    // becomes \x09.
    EXPECT_EQ(escape_controls("{\n  \"a\": 1\t\n}", "\n"), "{\n  \"a\": 1\\x09\n}");
    EXPECT_EQ(escape_controls("plain text"), "plain text");
}

TEST(JsonDepth, CountsNestingOutsideStringsOnly) {
    struct Case {
        std::string text;
        std::size_t limit;
        bool within;
    };
    // Depth is the most brackets open at once, so "[[],[],[]]" needs 2, however many siblings it
    // has. An escaped quote does not end a string, but in "a\\" the backslash is itself escaped,
    // so the quote closes it and the brackets after it count, giving depth 3. In "]]]]][" the
    // surplus closing brackets must not wrap an unsigned count below zero.
    const Case cases[] = {
        {"1", 0, true},
        {"[]", 0, false},
        {"[]", 1, true},
        {"[[{}]]", 3, true},
        {"[[{}]]", 2, false},
        {"[[],[],[]]", 2, true},
        {R"(["[[[[", "{{{{"])", 1, true},
        {R"(["\"[[[["])", 1, true},
        {R"({"a\\":[[1]]})", 2, false},
        {std::string(100000, '[') + std::string(100000, ']'), 512, false},
        {"]]]]][", 1, true},
    };
    for (const auto& c : cases) EXPECT_EQ(json_depth_within(c.text, c.limit), c.within) << c.text.substr(0, 40);
}

TEST(Utf16Cut, NeverSplitsASurrogatePair) {
    struct Case {
        std::u16string text;
        std::size_t limit;
        std::size_t kept;
    };
    // Limits and results count UTF-16 units, and U+1F600 takes two. With "ab" before it the text
    // has 4 units: limit 3 would fall inside the pair, so 2 are kept.
    const Case cases[] = {
        {u"", 3, 0},
        {u"abc", 3, 3},
        {u"abcd", 3, 3},
        {u"ab\U0001F600", 3, 2},   // the pair would lose its low half
        {u"ab\U0001F600", 4, 4},   // whole
        {u"a\U0001F600b", 3, 3},   // the cut falls after the pair
        {u"\U0001F600", 1, 0},
        {u"\u4e2d\u6587x", 2, 2},  // characters of one unit each
        {u"abc", 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf16_cut(std::u16string_view(c.text), c.limit), c.kept) << c.limit;
}
