#include "common/log.hpp"

#include <atomic>
#include <mutex>
#include <string>

namespace {

std::atomic<void (*)(std::string_view) noexcept> sink_write{nullptr};
std::atomic<bool> sink_read{false};


constexpr char hex_digits[] = "0123456789abcdef";

bool is_control(unsigned char c) noexcept { return c < 0x20 || c == 0x7f; }

// Held for each write, so that a line written in pieces stays whole.
std::mutex& write_mutex() {
    static std::mutex m;
    return m;
}

void write_out(std::string_view bytes) noexcept {
    std::lock_guard lock(write_mutex());
    if (auto write = sink_write.load(std::memory_order_acquire)) write(bytes);
}

void write_escaped(std::string_view text, std::string_view keep) noexcept {
    if (!log_enabled()) return;
    try {
        std::string buffer = escape_controls(text, keep);
        buffer.push_back('\n');
        write_out(buffer);
    } catch (...) {
        // Out of memory while logging: the line is lost, the program goes on.
    }
}

void append_literal(std::string& out, std::string_view bytes) {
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
                    out.push_back(hex_digits[c >> 4]);
                    out.push_back(hex_digits[c & 0xf]);
                }
        }
    }
}

}  // namespace

void set_log_sink(LogSink sink) noexcept {
    sink_write.store(sink.write, std::memory_order_release);
    sink_read.store(sink.write && sink.read, std::memory_order_release);
}

bool log_enabled() noexcept { return sink_read.load(std::memory_order_acquire); }

void log_block(std::string_view block) noexcept {
    if (!log_enabled()) return;
    write_out(block);
}

void log_bytes(std::string_view prefix, std::string_view bytes, bool b_prefix) noexcept {
    if (!log_enabled()) return;
    constexpr std::size_t piece = 64 * 1024;  // of the bytes; at most four times that written at once
    try {
        std::string buffer = escape_controls(prefix);
        buffer += b_prefix ? "b\"" : "\"";
        auto write = sink_write.load(std::memory_order_acquire);
        if (!write) return;
        std::lock_guard lock(write_mutex());
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            buffer.reserve(buffer.size() + 4 * piece + 2);
            append_literal(buffer, bytes.substr(at, piece));
            write(buffer);
            buffer.clear();
        }
        buffer += "\"\n";
        write(buffer);
    } catch (...) {
        // As for log_line: the line is lost.
    }
}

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
    std::string out;
    out.reserve(bytes.size() + 3);
    out += "b\"";
    append_literal(out, bytes);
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
