#include "machine/http/json_compact.hpp"

// Boost.JSON's tokenizer, compiled into this one file (no library to link).
#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>
#include <nlohmann/json.hpp>  // only for its number formatting, which the output keeps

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

// The document as a flat list in document order: a container is followed by
// its members, and `span` counts the entries it covers (itself included), so
// the members of one container are found by skipping whole spans. Texts point
// into the answer itself where they had no escapes, else into one buffer that
// never grows past its first size (a text unescaped is never longer).
struct Entry {
    enum Kind : std::uint8_t { null, yes, no, int64, uint64, real, text, array, object } kind;
    std::uint32_t key_size = 0, text_size = 0;
    const char* key_data = nullptr;  // the member's key, in an object
    const char* text_data = nullptr;
    std::uint32_t span = 1;
    union {
        std::int64_t i;
        std::uint64_t u;
        double d;
    } number{};
};

class Builder {
public:
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    explicit Builder(std::string_view answer) : answer_(answer) {
        entries.reserve(answer.size() / 8);
        texts_.reserve(answer.size());
    }

    std::vector<Entry> entries;

    bool on_document_begin(bj::error_code&) { return true; }
    bool on_document_end(bj::error_code&) { return true; }
    bool on_array_begin(bj::error_code&) { return open(Entry::array); }
    bool on_array_end(std::size_t, bj::error_code&) { return close(); }
    bool on_object_begin(bj::error_code&) { return open(Entry::object); }
    bool on_object_end(std::size_t, bj::error_code&) { return close(); }
    bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
        texts_.append(s.data(), s.size());
        return true;
    }
    bool on_string(bj::string_view s, std::size_t size, bj::error_code&) {
        Entry& e = add(Entry::text);
        e.text_data = keep(s, size);
        e.text_size = static_cast<std::uint32_t>(size);
        return true;
    }
    bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
        texts_.append(s.data(), s.size());
        return true;
    }
    bool on_key(bj::string_view s, std::size_t size, bj::error_code&) {
        key_ = keep(s, size);
        key_size_ = static_cast<std::uint32_t>(size);
        return true;
    }
    bool on_number_part(bj::string_view s, bj::error_code&) {
        number_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, bj::string_view, bj::error_code&) {
        number_.clear();
        add(Entry::int64).number.i = i;
        return true;
    }
    bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code&) {
        number_.clear();
        add(Entry::uint64).number.u = u;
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
        add(Entry::real).number.d = d;
        return true;
    }
    bool on_bool(bool b, bj::error_code&) {
        add(b ? Entry::yes : Entry::no);
        return true;
    }
    bool on_null(bj::error_code&) {
        add(Entry::null);
        return true;
    }
    bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
    bool on_comment(bj::string_view, bj::error_code&) { return true; }

private:
    // Where the text of `size` bytes, whose last part is `s`, stays readable.
    const char* keep(bj::string_view s, std::size_t size) {
        if (s.size() == size && s.data() >= answer_.data() && s.data() + size <= answer_.data() + answer_.size())
            return s.data();  // as it stands in the answer
        texts_.append(s.data(), s.size());
        return texts_.data() + texts_.size() - size;
    }

    Entry& add(Entry::Kind kind) {
        Entry& e = entries.emplace_back();
        e.kind = kind;
        e.key_data = key_;
        e.key_size = key_size_;
        key_size_ = 0;
        return e;
    }
    bool open(Entry::Kind kind) {
        open_.push_back(entries.size());
        add(kind);
        return true;
    }
    bool close() {
        Entry& e = entries[open_.back()];
        e.span = static_cast<std::uint32_t>(entries.size() - open_.back());
        open_.pop_back();
        return true;
    }

    std::string_view answer_;
    std::string texts_;
    std::vector<std::size_t> open_;
    std::string number_;
    const char* key_ = nullptr;
    std::uint32_t key_size_ = 0;
};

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
    void finish() { s_.resize(static_cast<std::size_t>(at_ - s_.data())); }

private:
    void grow(std::size_t n) {
        const auto used = static_cast<std::size_t>(at_ - s_.data());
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

class Writer {
public:
    Writer(const std::vector<Entry>& entries, Out& out) : entries_(entries), out_(out) {}

    // Writes the entry at `at`; returns the index after its span.
    std::size_t write(std::size_t at) {
        const Entry& e = entries_[at];
        switch (e.kind) {
            case Entry::null: out_.put("null"); break;
            case Entry::yes: out_.put("true"); break;
            case Entry::no: out_.put("false"); break;
            case Entry::int64: integer(e.number.i); break;
            case Entry::uint64: integer(e.number.u); break;
            case Entry::real: real(e.number.d); break;
            case Entry::text: string(text(e)); break;
            case Entry::array: {
                out_.put('[');
                std::size_t next = at + 1;
                for (bool first = true; next < at + e.span; first = false) {
                    if (!first) out_.put(',');
                    next = write(next);
                }
                out_.put(']');
                break;
            }
            case Entry::object: object(at); break;
        }
        return at + e.span;
    }

private:
    static std::string_view text(const Entry& e) { return {e.text_data, e.text_size}; }
    static std::string_view key(const Entry& e) { return {e.key_data, e.key_size}; }

    // Members in ascending byte order of their keys; of a repeated key the last.
    // The members of every open object share one stack.
    void object(std::size_t at) {
        const std::size_t end = at + entries_[at].span;
        const std::size_t base = members_.size();
        for (std::size_t next = at + 1; next < end; next += entries_[next].span) members_.push_back(next);
        const auto first_member = members_.begin() + static_cast<std::ptrdiff_t>(base);
        const auto by_key = [&](std::size_t a, std::size_t b) { return key(entries_[a]) < key(entries_[b]); };
        const std::size_t count = members_.size() - base;
        if (count > 16) {
            std::stable_sort(first_member, members_.end(), by_key);
        } else if (count > 1) {  // machines' records are small: a stable insertion sort, in place
            for (auto i = first_member + 1; i < members_.end(); ++i)
                for (auto j = i; j > first_member && by_key(*j, *(j - 1)); --j) std::iter_swap(j, j - 1);
        }
        out_.put('{');
        bool first = true;
        for (std::size_t i = base; i < members_.size(); ++i) {
            const std::size_t member = members_[i];
            if (i + 1 < members_.size() && key(entries_[member]) == key(entries_[members_[i + 1]])) continue;
            if (!first) out_.put(',');
            first = false;
            string(key(entries_[member]));
            out_.put(':');
            write(member);  // may push and pop members of its own above ours
        }
        members_.resize(base);
        out_.put('}');
    }

    template <typename Int>
    void integer(Int value) {
        char* p = out_.room(24);
        out_.advance(std::to_chars(p, p + 24, value).ptr);
    }

    // The replaced writer's form to the byte: its shortest digits that read
    // back, ".0" on whole values.
    void real(double value) {
        char* p = out_.room(64);
        out_.advance(nlohmann::detail::to_chars(p, p + 64, value));
    }

    // Only what JSON requires is escaped; other bytes, UTF-8 included, stay.
    void string(std::string_view s) {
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

    const std::vector<Entry>& entries_;
    Out& out_;
    std::vector<std::size_t> members_;
};

}  // namespace

Result<std::string> rewrite_json_compact(std::string_view body, std::size_t max_depth) {
    // As the reader this replaced: past a byte order mark, and up to a NUL byte
    // (a machine that sends its C string's terminator along is understood).
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    body = body.substr(0, body.find('\0'));
    bj::parse_options options;
    options.max_depth = max_depth;
    bj::basic_parser<Builder> parser(options, body);
    bj::error_code ec;
    const std::size_t used = parser.write_some(false, body.data(), body.size(), ec);
    if (!ec && used != body.size()) ec = bj::error::extra_data;
    if (ec == bj::error::exponent_overflow) {
        // Exponents beyond 2^31 are past Boost.JSON's tokenizer; the replaced
        // reader made zero of a negative one. Rare enough to take the slow road.
        try {
            return nlohmann::json::parse(body).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        } catch (const nlohmann::json::exception& e) {
            return fail(std::string("answer is not JSON: ") + e.what());
        }
    }
    if (ec) return fail("answer is not JSON: " + ec.message());
    const auto& built = parser.handler();
    std::string compact;
    Out out(compact, body.size() + 64);
    Writer(built.entries, out).write(0);
    out.finish();
    return compact;
}
