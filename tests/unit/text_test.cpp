/*
 * Pins down the text helpers byte by byte: UTF-8 validation, three ways of escaping, the JSON
 * nesting limit and the cut of UTF-16 text. The tests share no state, and the larger ones run a
 * table of inputs and expected results through one call. The escapers differ on purpose in what
 * they touch, so the same byte can come out differently from each: a NUL is \0 in a bytes literal
 * but \x00 from escape_controls.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

TEST(Utf8, AcceptsAndRefuses) {
    struct Case {
        std::string bytes;
        bool ok;
    };
    // A hex escape in a C++ literal takes every hex digit that follows, so "\x80" "b" is split to
    // keep the b a character of its own.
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
    // The bytes are printed through gtest because a refused case is not readable text.
    for (const auto& c : cases) EXPECT_EQ(is_utf8(c.bytes), c.ok) << testing::PrintToString(c.bytes);
}

TEST(BytesLiteral, EscapesLikeTheDiagnosticsNeed) {
    EXPECT_EQ(bytes_literal(""), "b\"\"");
    // The length of 8 is needed because the input holds a NUL; without it the string would end
    // after the tab, at 4 bytes.
    EXPECT_EQ(bytes_literal(std::string("a\n\r\t\0\"\\z", 8)), R"(b"a\n\r\t\0\"\\z")");
    EXPECT_EQ(bytes_literal("\x7f\x01\xff"), R"(b"\x7f\x01\xff")");
    EXPECT_EQ(bytes_literal("{\"k\": 1}"), R"(b"{\"k\": 1}")");
}

// Bytes beyond ASCII pass through as they are, so the Chinese character gains only the quotes
// around it.
TEST(Quoted, EscapesBackslashAndQuoteOnly) {
    EXPECT_EQ(quote_text(R"(a\b"c)"), R"("a\\b\"c")");
    EXPECT_EQ(quote_text("\xe4\xb8\xad"), "\"\xe4\xb8\xad\"");
}

TEST(EscapeControls, EveryControlByteButTheKeptOnesBecomesHex) {
    EXPECT_EQ(escape_controls(std::string("a\nb\rc\0d\x01\x1f\x7f e\x80\xe4\xb8\xad", 16)),
              "a\\x0ab\\x0dc\\x00d\\x01\\x1f\\x7f e\\x80\xe4\xb8\xad");
    // The second argument lists the controls to keep: the line breaks stay, while the tab, which
    // is not listed, becomes \x09.
    EXPECT_EQ(escape_controls("{\n  \"a\": 1\t\n}", "\n"), "{\n  \"a\": 1\\x09\n}");
    EXPECT_EQ(escape_controls("plain text"), "plain text");
}

TEST(EscapeControls, TerminalAndDirectionControlsAreEscapedAndTextIsNot) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        // C0 and DEL, as bytes.
        {"escape", "\x1b[31mred", "\\x1b[31mred"},
        {"line breaks", "a\nb\rc", "a\\x0ab\\x0dc"},
        {"delete", "\x7f", "\\x7f"},
        // C1 controls, as code points.
        {"U+0080", "\xc2\x80", "\\u{80}"},
        {"CSI U+009B", "\xc2\x9b[2J", "\\u{9b}[2J"},
        {"U+009F", "\xc2\x9f", "\\u{9f}"},
        // Line and paragraph separators and the bidirectional controls.
        {"U+2028", "a\xe2\x80\xa8" "b", "a\\u{2028}b"},
        {"U+2029", "\xe2\x80\xa9", "\\u{2029}"},
        {"U+202A", "\xe2\x80\xaa", "\\u{202a}"},
        {"U+202B", "\xe2\x80\xab", "\\u{202b}"},
        {"U+202C", "\xe2\x80\xac", "\\u{202c}"},
        {"U+202D", "\xe2\x80\xad", "\\u{202d}"},
        {"U+202E", "file\xe2\x80\xaegpj.exe", "file\\u{202e}gpj.exe"},
        {"U+2066", "\xe2\x81\xa6", "\\u{2066}"},
        {"U+2067", "\xe2\x81\xa7", "\\u{2067}"},
        {"U+2068", "\xe2\x81\xa8", "\\u{2068}"},
        {"U+2069", "\xe2\x81\xa9", "\\u{2069}"},
        {"U+200E", "\xe2\x80\x8e", "\\u{200e}"},
        {"U+200F", "\xe2\x80\x8f", "\\u{200f}"},
        {"U+061C", "\xd8\x9c", "\\u{61c}"},
        // Bytes 0x80..0x9f outside UTF-8, which some terminals take for C1.
        {"lone CSI byte", "a\x9b" "2J", "a\\x9b2J"},
        {"lone continuation", "\x80", "\\x80"},
        // Every other byte outside UTF-8 too (a system's message in its ANSI
        // code page), so that each line written is UTF-8.
        {"cut sequence", "\xe2\x80", "\\xe2\\x80"},
        {"overlong CSI", "\xc0\x9b", "\\xc0\\x9b"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"lone 0xa0", "\xa0", "\\xa0"},
        {"0xff", "\xff", "\\xff"},
        {"GBK for 连接", "\xc1\xac\xbd\xd3", "\\xc1\\xac\\xbd\\xd3"},
        // Text stays text: neighbours of the escaped ranges included.
        {"Chinese", "\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad\xe6\x96\x87"},
        {"a 9b continuation byte", "\xe8\xbf\x9b", "\xe8\xbf\x9b"},
        {"e acute", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"no-break space U+00A0", "\xc2\xa0", "\xc2\xa0"},
        {"U+007E", "~", "~"},
        {"U+2027", "\xe2\x80\xa7", "\xe2\x80\xa7"},
        {"U+202F", "\xe2\x80\xaf", "\xe2\x80\xaf"},
        {"U+200D", "\xe2\x80\x8d", "\xe2\x80\x8d"},
        {"U+2065", "\xe2\x81\xa5", "\xe2\x81\xa5"},
        {"U+206A", "\xe2\x81\xaa", "\xe2\x81\xaa"},
        {"U+1F600", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"Arabic", "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85"},
    };
    for (const auto& c : cases) EXPECT_EQ(escape_controls(c.in), c.out) << c.what;
}

TEST(JsonDepth, CountsNestingOutsideStringsOnly) {
    struct Case {
        std::string text;
        std::size_t limit;
        bool within;
    };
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
    // Only the first 40 characters go into a failure message, as one case is 200000 long.
    for (const auto& c : cases) EXPECT_EQ(json_depth_within(c.text, c.limit), c.within) << c.text.substr(0, 40);
}

TEST(Utf16Cut, NeverSplitsASurrogatePair) {
    struct Case {
        std::u16string text;
        std::size_t limit;
        // Counted in UTF-16 units, like the limit, not in characters. It falls one below the limit
        // when the cut would land inside a pair.
        std::size_t kept;
    };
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
