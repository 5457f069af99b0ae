/*
 * Checks, decodes and renders bytes without the C locale. sequence_at() is the one judge of UTF-8:
 * is_utf8() and valid_utf8() step by the length it returns, and append_escaped() also uses the
 * code point to pick out hidden controls. The append functions add to the caller's string up to a
 * limit and report the input bytes taken; escape_controls() and bytes_literal() call them with
 * npos for no limit.
 */
#include "common/text.hpp"

#include <algorithm>

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// The length of the valid UTF-8 sequence at `p` (1 to 4) with its code point,
// or 0 when none starts there.
std::size_t sequence_at(const unsigned char* p, const unsigned char* end, char32_t& cp) noexcept {
    const unsigned char c = *p;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t length;
    // The smallest code point that needs this length. The bytes c0 80 decode to 0, which is below
    // 0x80 and so turned down as overlong.
    char32_t min;
    if ((c & 0xe0) == 0xc0) { length = 2; min = 0x80; cp = c & 0x1f; }
    else if ((c & 0xf0) == 0xe0) { length = 3; min = 0x800; cp = c & 0x0f; }
    else if ((c & 0xf8) == 0xf0) { length = 4; min = 0x10000; cp = c & 0x07; }
    else return 0;
    // Tested before the following bytes are read: a sequence that the end of the text cuts off
    // counts as none. The first byte is read untested, so callers must have p < end.
    if (static_cast<std::size_t>(end - p) < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3f);
    }
    // Overlong forms, UTF-16 surrogates and values past U+10FFFF are not UTF-8.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return length;
}

std::size_t sequence_at(const unsigned char* p, const unsigned char* end) noexcept {
    char32_t cp;
    return sequence_at(p, end, cp);
}

bool is_control(unsigned char c) noexcept { return c < 0x20 || c == 0x7f; }

// Code points that steer a terminal or the direction of text: the C1 controls,
// the line and paragraph separators and the bidirectional controls.
bool is_hidden_control(char32_t cp) noexcept {
    return (cp >= 0x80 && cp <= 0x9f) || cp == 0x61c || cp == 0x200e || cp == 0x200f ||
           (cp >= 0x2028 && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

void append_hex_byte(std::string& out, unsigned char c) {
    out += "\\x";
    out.push_back(hex_digits[c >> 4]);
    out.push_back(hex_digits[c & 0xf]);
}

void append_code_point(std::string& out, char32_t cp) {
    char digits[8];
    int n = 0;
    do {
        digits[n++] = hex_digits[cp & 0xf];
        cp >>= 4;
    } while (cp != 0);
    out += "\\u{";
    while (n > 0) out.push_back(digits[--n]);
    out.push_back('}');
}

}  // namespace

bool is_utf8(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const std::size_t n = sequence_at(p, end);
        if (n == 0) return false;
        p += n;
    }
    return true;
}

std::string valid_utf8(std::string_view bytes) {
    if (is_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 16);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const std::size_t n = sequence_at(p, end);
        if (n == 0) {
            out += "\xef\xbf\xbd";  // U+FFFD for each byte that starts no sequence
            // One byte at a time, so that a good character right after a broken start is kept: e2
            // 41 becomes U+FFFD and then A.
            ++p;
            continue;
        }
        out.append(reinterpret_cast<const char*>(p), n);
        p += n;
    }
    return out;
}

static char lower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string to_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

std::string_view trim_blanks(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Counts open brackets and gives up at the first one past the limit: with limit 1, [[1]] fails at
// its second bracket. The two kinds are not matched, so [} counts as closed.
bool json_depth_within(std::string_view text, std::size_t limit) noexcept {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Steps over the escaped character, so that \" does not end the string and the
            // brackets after it stay text.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A closer with nothing open is passed over; taking it off would wrap the unsigned
            // depth round, and ][[ would then count as one level instead of two.
            --depth;
        }
    }
    return true;
}

namespace {
int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string percent_decode(std::string_view text, bool plus_is_blank) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must lie inside the text, so %4 at the end is copied as it stands. Decoded
        // bytes are not looked at again: %2541 gives %41, and %2B gives a plus even with
        // plus_is_blank.
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plus_is_blank && c == '+' ? ' ' : c);
    }
    return out;
}

// limit bounds the whole of out, with what it held before the call. Each turn of the loop takes
// either a run of plain ASCII, which may be cut anywhere, or one character rendered into piece,
// which goes in whole or ends the loop.
std::size_t append_escaped(std::string& out, std::string_view text, std::string_view keep, std::size_t limit) {
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    const auto* p = begin;
    std::string piece;  // one character's rendering
    while (p < end) {
        // A run that needs no escape, in one append.
        const auto* run = p;
        while (run < end && *run >= 0x20 && *run < 0x7f) ++run;
        if (run > p) {
            const std::size_t room = limit > out.size() ? limit - out.size() : 0;
            const std::size_t take = std::min(static_cast<std::size_t>(run - p), room);
            out.append(reinterpret_cast<const char*>(p), take);
            p += take;
            // The limit cut the run. Stopping here also covers a room of 0, where nothing was
            // taken and the loop would otherwise turn forever.
            if (p < run) break;
            continue;
        }
        piece.clear();
        const unsigned char c = *p;
        char32_t cp = 0;
        std::size_t length = sequence_at(p, end, cp);
        if (c < 0x80) {
            if (is_control(c) && keep.find(static_cast<char>(c)) == std::string_view::npos)
                append_hex_byte(piece, c);
            else
                piece.push_back(static_cast<char>(c));
        } else if (length > 0) {
            if (is_hidden_control(cp))
                append_code_point(piece, cp);
            else
                piece.append(reinterpret_cast<const char*>(p), length);
        } else {
            // Not UTF-8 (a system's message in its code page, say): shown as
            // its value, so every line written is UTF-8.
            length = 1;
            append_hex_byte(piece, c);
        }
        // Put as a subtraction that can't wrap, even when out is past the limit already. With
        // limit 10 and 8 bytes in out, \x1b needs 4 where 2 are left: the loop ends and that byte
        // is not counted as taken.
        if (piece.size() > limit - std::min(limit, out.size())) break;
        out += piece;
        p += length;
    }
    return static_cast<std::size_t>(p - begin);
}

std::size_t append_literal(std::string& out, std::string_view bytes, std::size_t limit) {
    std::size_t at = 0;
    for (; at < bytes.size(); ++at) {
        const auto c = static_cast<unsigned char>(bytes[at]);
        // The width the byte will have once rendered: 1 for a, 2 for a newline, 4 for 0x1b. It
        // must agree with the switch below, which writes without a check of its own, or out would
        // pass the limit.
        const std::size_t width = (c >= 0x20 && c <= 0x7e && c != '"' && c != '\\') ? 1
                                  : (c == '\n' || c == '\r' || c == '\t' || c == '\0' || c == '"' || c == '\\') ? 2
                                                                                                             : 4;
        if (width > limit - std::min(limit, out.size())) break;
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c >= 0x20 && c <= 0x7e)
                    out.push_back(static_cast<char>(c));
                else
                    append_hex_byte(out, c);
        }
    }
    return at;
}

std::string escape_controls(std::string_view text, std::string_view keep) {
    std::string out;
    out.reserve(text.size() + 1);
    append_escaped(out, text, keep, std::string::npos);
    return out;
}

std::string bytes_literal(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 3);
    out += "b\"";
    append_literal(out, bytes, std::string::npos);
    out.push_back('"');
    return out;
}

std::string quote_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}
