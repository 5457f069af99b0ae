#include "common/log.hpp"

#include "platform/console.hpp"

#include <string>

bool log_enabled() noexcept {
    static const bool enabled = platform::stdout_is_read();
    return enabled;
}

void log_block(std::string_view block) noexcept {
    if (!log_enabled()) return;
    platform::write_stdout(block);
}

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

bool is_control(unsigned char c) noexcept { return c < 0x20 || c == 0x7f; }

void write_escaped(std::string_view text, std::string_view keep) noexcept {
    if (!log_enabled()) return;
    try {
        std::string buffer = escape_controls(text, keep);
        buffer.push_back('\n');
        platform::write_stdout(buffer);
    } catch (...) {
        // Out of memory while logging: the line is lost, the program goes on.
    }
}

}  // namespace

std::string escape_controls(std::string_view text, std::string_view keep) {
    std::string out;
    out.reserve(text.size() + 1);
    for (unsigned char c : text) {
        if (is_control(c) && keep.find(static_cast<char>(c)) == std::string_view::npos) {
            out += "\\x";
            out.push_back(hex_digits[c >> 4]);
            out.push_back(hex_digits[c & 0xf]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

void log_line(std::string_view line) noexcept { write_escaped(line, {}); }

void log_lines(std::string_view text) noexcept { write_escaped(text, "\n"); }

std::string bytes_literal(std::string_view bytes) {
    const char* hex = hex_digits;
    std::string out;
    out.reserve(bytes.size() + 3);
    out += "b\"";
    for (unsigned char c : bytes) {
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c >= 0x20 && c <= 0x7e) {
                    out.push_back(static_cast<char>(c));
                } else {
                    out += "\\x";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xf]);
                }
        }
    }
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
