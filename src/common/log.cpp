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

void log_line(std::string_view line) noexcept {
    if (!log_enabled()) return;
    try {
        std::string buffer;
        buffer.reserve(line.size() + 1);
        buffer.append(line);
        buffer.push_back('\n');
        platform::write_stdout(buffer);
    } catch (...) {
        // Out of memory while logging: the line is lost, the program goes on.
    }
}

std::string bytes_literal(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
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
