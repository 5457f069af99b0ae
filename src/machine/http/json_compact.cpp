#include "machine/http/json_compact.hpp"

#include "common/text.hpp"

// Boost.JSON's tokenizer, instantiated here for the writer below; its
// compiled parts come from pelorin_boost_libs.
#include <boost/json/basic_parser_impl.hpp>
#include <nlohmann/json.hpp>  // the slow road for exponents past Boost.JSON's reach

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <vector>

namespace {

namespace bj = boost::json;

// A growing output buffer written through a plain pointer: one size check
// per token, none per byte.
class Out {
public:
    Out(std::string& into, std::size_t expected) : s_(into) {
        s_.resize(std::max<std::size_t>(expected, 64));
        at_ = s_.data();
        end_ = at_ + s_.size();
    }
    // Room for `n` more bytes at the returned position; then advance().
    char* room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - at_) < n) grow(n);
        return at_;
    }
    void advance(char* to) { at_ = to; }
    void put(char c) { *room(1) = c, ++at_; }
    void put(std::string_view text) {
        std::memcpy(room(text.size()), text.data(), text.size());
        at_ += text.size();
    }
    std::size_t size() const { return static_cast<std::size_t>(at_ - s_.data()); }
    const char* data() const { return s_.data(); }
    void rewind(std::size_t to) { at_ = s_.data() + to; }
    void finish() { s_.resize(size()); }

private:
    void grow(std::size_t n) {
        const auto used = size();
        s_.resize(std::max(s_.size() * 2, used + n));
        at_ = s_.data() + used;
        end_ = s_.data() + s_.size();
    }

    std::string& s_;
    char* at_;
    char* end_;
};

constexpr auto needs_escape = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    table['"'] = table['\\'] = true;
    return table;
}();

// Writes while the tokenizer reads, in one pass. Objects whose keys come in
// strictly ascending order (what machines mostly send) are done as they are
// written; any other object has its members' written bytes put in order (and
// an earlier repeat of a key dropped) when it closes.
class Rewriter {
public:
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    Rewriter(std::string_view answer, Out& out) : answer_(answer), out_(out) {
        keys_.reserve(answer.size());
        open_.reserve(16);
        members_.reserve(32);
    }

    bool on_document_begin(bj::error_code&) { return true; }
    bool on_document_end(bj::error_code&) { return true; }
    bool on_array_begin(bj::error_code&) {
        value_start();
        out_.put('[');
        open_.push_back({0, false, true, true});
        return true;
    }
    bool on_array_end(std::size_t, bj::error_code&) {
        open_.pop_back();
        out_.put(']');
        return true;
    }
    bool on_object_begin(bj::error_code&) {
        value_start();
        out_.put('{');
        open_.push_back({static_cast<std::uint32_t>(members_.size()), true, true, true});
        return true;
    }
    bool on_object_end(std::size_t, bj::error_code&) {
        const Open& o = open_.back();
        if (!o.in_order) put_in_order(o.members);
        members_.resize(o.members);
        open_.pop_back();
        out_.put('}');
        return true;
    }
    bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
        text_.append(s.data(), s.size());
        return true;
    }
    bool on_string(bj::string_view s, std::size_t size, bj::error_code&) {
        value_start();
        if (verbatim(s, size)) {
            quoted(s);
        } else {
            text_.append(s.data(), s.size());
            escaped(text_);
            text_.clear();
        }
        return true;
    }
    bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
        keys_.append(s.data(), s.size());
        return true;
    }
    bool on_key(bj::string_view s, std::size_t size, bj::error_code&) {
        Open& o = open_.back();
        const bool as_read = verbatim(s, size);
        const std::string_view key = as_read ? std::string_view(s.data(), size) : keep(s, size);
        if (!o.first) {
            out_.put(',');
            if (o.in_order && !key_less(members_.back().key(), key)) o.in_order = false;
        }
        o.first = false;
        members_.push_back({key.data(), static_cast<std::uint32_t>(key.size()), out_.size(), 0});
        if (as_read) quoted(key);
        else escaped(key);
        out_.put(':');
        return true;
    }
    bool on_number_part(bj::string_view s, bj::error_code&) {
        number_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, bj::string_view, bj::error_code&) {
        number_.clear();
        integer(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code&) {
        number_.clear();
        integer(u);
        return true;
    }
    // Boost.JSON 1.81 may be one unit off in the last place; from_chars rounds
    // correctly, as the reading it replaces did. Out of range, that reading took
    // strtod's answer: a tiny number is zero (or subnormal), a huge one an error.
    bool on_double(double, bj::string_view s, bj::error_code& ec) {
        number_.append(s.data(), s.size());
        double d = 0;
        const auto [end, error] = std::from_chars(number_.data(), number_.data() + number_.size(), d);
        if (error == std::errc::result_out_of_range) d = std::strtod(number_.c_str(), nullptr);
        number_.clear();
        if ((error != std::errc() && error != std::errc::result_out_of_range) || !std::isfinite(d)) {
            ec = bj::error::exponent_overflow;
            return false;
        }
        value_start();
        out_.advance(write_json_double(out_.room(json_double_room), d));
        return true;
    }
    bool on_bool(bool b, bj::error_code&) {
        value_start();
        out_.put(b ? std::string_view("true") : std::string_view("false"));
        return true;
    }
    bool on_null(bj::error_code&) {
        value_start();
        out_.put("null");
        return true;
    }
    bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
    bool on_comment(bj::string_view, bj::error_code&) { return true; }

private:
    struct Open {
        std::uint32_t members;  // where this object's members start in members_
        bool object, first, in_order;
    };
    struct Member {
        const char* key_data;
        std::uint32_t key_size;
        std::size_t at, end;  // its written bytes, key to value
        std::string_view key() const { return {key_data, key_size}; }
    };

    // Byte order, inline: keys are short, and a library call costs more than
    // the few bytes it compares.
    static bool key_less(std::string_view a, std::string_view b) {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
        return a.size() < b.size();
    }

    // A value in an array follows a comma unless it is the first; in an
    // object the key has written it.
    void value_start() {
        if (open_.empty()) return;
        Open& o = open_.back();
        if (o.object) return;
        if (!o.first) out_.put(',');
        o.first = false;
    }

    // A text read straight from the answer had no escapes, so it needs none:
    // the tokenizer refuses control characters, quotes and backslashes in it.
    bool verbatim(bj::string_view s, std::size_t size) const {
        return s.size() == size && s.data() >= answer_.data() && s.data() + size <= answer_.data() + answer_.size();
    }

    // A key that had escapes, kept readable until its object closes. The
    // buffer never grows past its first size: a text unescaped is never longer.
    std::string_view keep(bj::string_view s, std::size_t size) {
        keys_.append(s.data(), s.size());
        return {keys_.data() + keys_.size() - size, size};
    }

    void put_in_order(std::size_t first) {
        const auto begin = members_.begin() + static_cast<std::ptrdiff_t>(first);
        const std::size_t from = begin->at, to = out_.size();
        for (auto m = begin; m != members_.end(); ++m) m->end = m + 1 == members_.end() ? to : (m + 1)->at - 1;
        const auto by_key = [](const Member& a, const Member& b) { return key_less(a.key(), b.key()); };
        if (members_.end() - begin > 16) {
            std::stable_sort(begin, members_.end(), by_key);
        } else {  // machines' records are small: a stable insertion sort, in place
            for (auto i = begin + 1; i < members_.end(); ++i)
                for (auto j = i; j > begin && by_key(*j, *(j - 1)); --j) std::iter_swap(j, j - 1);
        }
        moved_.assign(out_.data() + from, to - from);
        out_.rewind(from);
        bool any = false;
        for (auto m = begin; m != members_.end(); ++m) {
            if (m + 1 != members_.end() && m->key() == (m + 1)->key()) continue;  // of a repeated key, the last
            if (any) out_.put(',');
            any = true;
            out_.put(std::string_view(moved_).substr(m->at - from, m->end - m->at));
        }
    }

    void quoted(std::string_view s) {
        char* p = out_.room(s.size() + 2);
        *p++ = '"';
        std::memcpy(p, s.data(), s.size());
        p += s.size();
        *p++ = '"';
        out_.advance(p);
    }

    // Only what JSON requires is escaped; other bytes, UTF-8 included, stay.
    void escaped(std::string_view s) {
        static constexpr char hex[] = "0123456789abcdef";
        char* p = out_.room(s.size() * 6 + 2);
        *p++ = '"';
        for (const char ch : s) {
            const auto c = static_cast<unsigned char>(ch);
            if (!needs_escape[c]) {
                *p++ = ch;
                continue;
            }
            *p++ = '\\';
            switch (c) {
                case '"': *p++ = '"'; break;
                case '\\': *p++ = '\\'; break;
                case '\b': *p++ = 'b'; break;
                case '\f': *p++ = 'f'; break;
                case '\n': *p++ = 'n'; break;
                case '\r': *p++ = 'r'; break;
                case '\t': *p++ = 't'; break;
                default:
                    p = std::copy_n("u00", 3, p);
                    *p++ = hex[c >> 4];
                    *p++ = hex[c & 15];
            }
        }
        *p++ = '"';
        out_.advance(p);
    }

    template <typename Int>
    void integer(Int value) {
        value_start();
        char* p = out_.room(24);
        out_.advance(std::to_chars(p, p + 24, value).ptr);
    }

    std::string_view answer_;
    Out& out_;
    std::vector<Open> open_;
    std::vector<Member> members_;
    std::string keys_, text_, number_, moved_;
};

}  // namespace

// The layout is the replaced writer's (nlohmann/json's dump): a plain decimal
// while the point falls within 15 digits of the first one and at most 3 zeros
// follow it, else the exponent form. Its digits differed: its Grisu2 is
// not always the shortest (it wrote 0.000649 as 0.0006489999999999999 and 8e23
// as 7.999999999999999e+23), where std::to_chars always is.
char* write_json_double(char* out, double d) noexcept {
    if (std::signbit(d)) {
        *out++ = '-';
        d = -d;
    }
    if (d == 0) return std::copy_n("0.0", 3, out);
    // "d.ddde±x": the digits and the decimal exponent, then laid out.
    char sci[32];
    const char* const sci_end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
    char digits[20];
    int k = 0;
    const char* at = sci;
    digits[k++] = *at++;
    if (*at == '.')
        for (++at; *at != 'e'; ++at) digits[k++] = *at;
    ++at;  // 'e'
    if (*at == '+') ++at;
    int exponent = 0;
    std::from_chars(at, sci_end, exponent);
    const int n = exponent + 1;  // where the point goes, counted from the first digit
    constexpr int max_point = 15, min_point = -4;
    if (k <= n && n <= max_point) {  // 1200.0
        out = std::copy_n(digits, k, out);
        out = std::fill_n(out, n - k, '0');
        return std::copy_n(".0", 2, out);
    }
    if (0 < n && n <= max_point) {  // 12.34
        out = std::copy_n(digits, n, out);
        *out++ = '.';
        return std::copy_n(digits + n, k - n, out);
    }
    if (min_point < n && n <= 0) {  // 0.0012
        out = std::copy_n("0.", 2, out);
        out = std::fill_n(out, -n, '0');
        return std::copy_n(digits, k, out);
    }
    *out++ = digits[0];  // 1.234e+56, 1e-07
    if (k > 1) {
        *out++ = '.';
        out = std::copy_n(digits + 1, k - 1, out);
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    unsigned e = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
    if (e >= 100) {
        *out++ = static_cast<char>('0' + e / 100);
        e %= 100;
    }
    *out++ = static_cast<char>('0' + e / 10);
    *out++ = static_cast<char>('0' + e % 10);
    return out;
}

Result<std::string> rewrite_json_compact(std::string_view body, std::size_t max_depth) {
    const std::string_view whole = body;
    const auto too_deep = [max_depth] {
        return fail("answer is not JSON: nested deeper than " + std::to_string(max_depth), FailureKind::bad_answer);
    };
    // As the reader this replaced: past a byte order mark, and up to a NUL byte
    // (a machine that sends its C string's terminator along is understood).
    // Its depth check counted every byte, those past a NUL too.
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    if (const auto nul = body.find('\0'); nul != std::string_view::npos) {
        if (!json_depth_within(whole, max_depth)) return too_deep();
        body = body.substr(0, nul);
    }
    bj::parse_options options;
    options.max_depth = max_depth;
    std::string compact;
    Out out(compact, body.size() + 64);
    bj::basic_parser<Rewriter> parser(options, body, out);
    bj::error_code ec;
    const std::size_t used = parser.write_some(false, body.data(), body.size(), ec);
    if (!ec && used != body.size()) ec = bj::error::extra_data;
    if (ec == bj::error::too_deep) return too_deep();
    if (ec == bj::error::exponent_overflow) {
        // Exponents beyond 2^31 are past Boost.JSON's tokenizer; the replaced
        // reader made zero of a negative one. Rare enough to take the slow road,
        // whose writer nests as deep as the text does. Its dump has short
        // exponents and reads back to the same values; the pass over it writes
        // the numbers as every other answer has them.
        if (!json_depth_within(whole, max_depth)) return too_deep();
        std::string read;
        try {
            read = nlohmann::json::parse(body).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        } catch (const nlohmann::json::exception& e) {
            return fail(std::string("answer is not JSON: ") + e.what(), FailureKind::bad_answer);
        }
        return rewrite_json_compact(read, max_depth);
    }
    if (ec) return fail("answer is not JSON: " + ec.message(), FailureKind::bad_answer);
    out.finish();
    return compact;
}
