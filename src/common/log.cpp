#include "common/log.hpp"

#include "common/clock_text.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr char hex_digits[] = "0123456789abcdef";
constexpr std::size_t output_count = 2;  // one per LogOutput

// One sink's queue. Lines are appended to `queued` whole; the writer takes all
// of it at once, so many short lines cost one write and a line is never split
// between two writes of ours.
struct Channel {
    std::atomic<void (*)(std::string_view) noexcept> write{nullptr};
    std::atomic<void (*)(std::string_view, const LogStamp*, std::size_t) noexcept> write_stamped{nullptr};
    std::vector<LogStamp> stamps;    // of the calls in `queued`, when the sink takes them
    std::atomic<bool> read{false};
    bool started = false;            // the writer runs; under the queue mutex
    std::string queued;              // whole lines, not yet taken by the writer
    std::size_t held = 0;            // bytes accepted and not yet written: the queue's fill
    std::uint64_t accepted = 0;      // bytes ever accepted, for log_flush
    std::uint64_t written = 0;       // bytes ever handed to the sink
    std::uint64_t dropped = 0;       // lines dropped since the last line accepted
    std::condition_variable work;    // the writer waits here for lines
    std::condition_variable drained; // log_flush waits here for the writer
    // How long the writer lets lines gather after a write: a disk file takes
    // one write and one flush for many requests' lines instead of one each
    // (measured: a quarter of a small file request's cost at one connection).
    std::chrono::milliseconds gather{0};
};

// The file's share of one kind of flood line in the current window.
struct FloodWindow {
    std::chrono::steady_clock::time_point start{};
    std::size_t taken = 0;          // lines that went into the file
    std::uint64_t left_out = 0;     // lines that did not
    WallClock::time_point first_left_out{};
};
constexpr std::size_t flood_kinds = 3;  // one per LogFlood

// Made once and never destroyed: the writers are detached and may be inside a
// write while the process ends (a stalled output must not hold up its end),
// so nothing they use may go away with the static destructors.
struct Queues {
    std::mutex mutex;  // one for all sinks, so that they all get the lines in the same order
    Channel channels[output_count];
    std::atomic<bool> any_read{false};
    FloodWindow floods[flood_kinds];  // under `mutex`
    // Until when (steady clock ticks) a kind's window has no room left: its
    // lines are then counted for the file without being formatted for it.
    std::atomic<std::int64_t> full_until[flood_kinds] = {};
};
Queues& queues() {
    static Queues& q = *new Queues;
    return q;
}

void run_writer(Channel& channel) noexcept {
    Queues& q = queues();
    std::string batch;
    std::vector<LogStamp> stamps;
    try {
        for (;;) {
            {
                std::unique_lock lock(q.mutex);
                channel.work.wait(lock, [&] { return !channel.queued.empty(); });
                batch.swap(channel.queued);
                stamps.swap(channel.stamps);
            }
            if (auto stamped = channel.write_stamped.load(std::memory_order_acquire))
                stamped(batch, stamps.data(), stamps.size());
            else if (auto write = channel.write.load(std::memory_order_acquire))
                write(batch);
            stamps.clear();
            const std::size_t size = batch.size();
            batch.clear();
            if (batch.capacity() > 256 * 1024) std::string().swap(batch);  // a burst's buffer goes back
            {
                std::lock_guard lock(q.mutex);
                channel.held -= size;
                channel.written += size;
            }
            channel.drained.notify_all();
            if (channel.gather.count() > 0) std::this_thread::sleep_for(channel.gather);
        }
    } catch (...) {
        // Only the wait can throw, and then nothing more can be written.
    }
}

std::string dropped_note(std::uint64_t lines) {
    return "log: " + std::to_string(lines) + (lines == 1 ? " line" : " lines") +
           " dropped while the output was stalled\n";
}

// Under the queue mutex. False when there was no room.
bool enqueue(Channel& channel, std::string_view bytes) {
    if (channel.held + bytes.size() > log_queue_bytes) return false;
    if (channel.write_stamped.load(std::memory_order_relaxed))
        channel.stamps.push_back(LogStamp{channel.queued.size(), WallClock::now()});
    channel.queued.append(bytes);
    channel.held += bytes.size();
    channel.accepted += bytes.size();
    return true;
}

// One call's bytes for each sink (whole lines, ending in '\n'); an empty view
// puts nothing there.
using Texts = std::array<std::string_view, output_count>;

bool is_read(LogOutput output) noexcept {
    return queues().channels[static_cast<std::size_t>(output)].read.load(std::memory_order_acquire);
}

std::size_t line_count(std::string_view lines) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')));
}

std::string_view flood_name(std::size_t kind) { return kind == static_cast<std::size_t>(LogFlood::frame) ? "frames" : "requests"; }

// Under the queue mutex: the sums of the flood windows that have passed, for
// the file. `all` also takes those still open (the program's end).
std::string due_flood_notes(Queues& q, std::chrono::steady_clock::time_point now, bool all) {
    std::string notes;
    for (std::size_t kind = 1; kind < flood_kinds; ++kind) {
        FloodWindow& w = q.floods[kind];
        if (w.left_out == 0 || (!all && now - w.start < log_file_flood_window)) continue;
        notes += "log: " + std::to_string(w.left_out) + (w.left_out == 1 ? " line" : " lines") + " of " +
                 std::string(flood_name(kind)) + " left out of this file since " + local_time_text(w.first_left_out) +
                 " (standard output has them)\n";
        w.left_out = 0;
    }
    return notes;
}

// Under the queue mutex: whether the file takes `lines` of kind `flood`.
bool file_takes(Queues& q, LogFlood flood, std::string_view lines, std::chrono::steady_clock::time_point now) {
    if (flood == LogFlood::none) return true;
    FloodWindow& w = q.floods[static_cast<std::size_t>(flood)];
    if (now - w.start >= log_file_flood_window) {
        w.start = now;
        w.taken = 0;
    }
    const std::size_t n = line_count(lines);
    if (w.taken + n <= log_file_flood_lines) {
        w.taken += n;
        return true;
    }
    if (w.left_out == 0) w.first_left_out = WallClock::now();
    w.left_out += n;
    q.full_until[static_cast<std::size_t>(flood)].store((w.start + log_file_flood_window).time_since_epoch().count(),
                                                       std::memory_order_relaxed);
    return false;
}

// Whether the file is sure to leave out a line of kind `flood` now.
bool file_flood_full(LogFlood flood) noexcept {
    if (flood != LogFlood::request && flood != LogFlood::frame) return false;
    const auto until = queues().full_until[static_cast<std::size_t>(flood)].load(std::memory_order_relaxed);
    return std::chrono::steady_clock::now().time_since_epoch().count() < until;
}

// What stands in the file's place for a line it is sure to leave out: one
// line to count, nothing rendered.
constexpr std::string_view counted_only = "\n";

void put(const Texts& texts, LogFlood flood = LogFlood::none) noexcept {
    Queues& q = queues();
    bool wake[output_count] = {};
    {
        std::lock_guard lock(q.mutex);
        std::string notes;
        std::string_view file_lines = flood == LogFlood::detail ? std::string_view() : texts[1];
        if (!file_lines.empty() && q.channels[1].read.load(std::memory_order_relaxed)) {
            try {
                const auto now = std::chrono::steady_clock::now();
                notes = due_flood_notes(q, now, false);
                if (!file_takes(q, flood, file_lines, now)) file_lines = {};
            } catch (...) {
                // Out of memory: the line goes in as any other.
            }
        }
        for (std::size_t i = 0; i < output_count; ++i) {
            Channel& channel = q.channels[i];
            const std::string_view lines = i == 1 ? file_lines : texts[i];
            if (!channel.read.load(std::memory_order_relaxed)) continue;
            if (i == 1 && !notes.empty() && channel.dropped == 0) {
                try {
                    const bool was_empty = channel.queued.empty();
                    if (enqueue(channel, notes)) wake[i] = was_empty;
                } catch (...) {
                    // Out of memory: the sums are lost, the lines go on.
                }
            }
            if (lines.empty()) continue;
            try {
                if (channel.dropped > 0) {
                    const std::string note = dropped_note(channel.dropped);
                    if (channel.held + note.size() + lines.size() <= log_queue_bytes) {
                        enqueue(channel, note);
                        channel.dropped = 0;
                    }
                }
                // The writer waits only on an empty queue: one wake-up per burst.
                const bool was_empty = channel.queued.empty();
                if (channel.dropped == 0 && enqueue(channel, lines)) {
                    wake[i] = wake[i] || was_empty;
                    continue;
                }
            } catch (...) {
                // Out of memory: dropped like a line that finds no room.
            }
            channel.dropped += line_count(lines);
        }
    }
    for (std::size_t i = 0; i < output_count; ++i)
        if (wake[i]) q.channels[i].work.notify_one();
}

// `only`: the one sink to wait for, else all of them.
bool flush_until(const std::chrono::steady_clock::time_point* deadline, const LogOutput* only = nullptr) noexcept {
    Queues& q = queues();
    bool all = true;
    try {
        std::unique_lock lock(q.mutex);
        const auto wanted = [&](const Channel& channel) {
            return !only || &channel == &q.channels[static_cast<std::size_t>(*only)];
        };
        if (wanted(q.channels[1]) && q.channels[1].read.load(std::memory_order_relaxed)) {
            // The flood a window holds back is told at the end, not lost.
            const std::string notes = due_flood_notes(q, std::chrono::steady_clock::now(), true);
            if (!notes.empty() && enqueue(q.channels[1], notes)) q.channels[1].work.notify_one();
        }
        for (Channel& channel : q.channels) {
            if (!wanted(channel)) continue;
            if (channel.dropped > 0 && channel.read.load(std::memory_order_relaxed)) {
                // The count would otherwise wait for a line that may never come.
                if (enqueue(channel, dropped_note(channel.dropped))) {
                    channel.dropped = 0;
                    channel.work.notify_one();
                }
            }
            const std::uint64_t target = channel.accepted;
            const auto done = [&] { return channel.written >= target; };
            if (deadline) {
                all = channel.drained.wait_until(lock, *deadline, done) && all;
            } else {
                channel.drained.wait(lock, done);
            }
        }
    } catch (...) {
        return false;
    }
    return all;
}

bool is_control(unsigned char c) noexcept { return c < 0x20 || c == 0x7f; }

// Code points that steer a terminal or the direction of text: the C1 controls,
// the line and paragraph separators and the bidirectional controls.
bool is_hidden_control(char32_t cp) noexcept {
    return (cp >= 0x80 && cp <= 0x9f) || cp == 0x61c || cp == 0x200e || cp == 0x200f ||
           (cp >= 0x2028 && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

// The length of the valid UTF-8 sequence at `p` (2 to 4) with its code point,
// or 0 when the bytes there are not one.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end, char32_t& cp) noexcept {
    const unsigned char c = *p;
    std::size_t length;
    char32_t min;
    if (c >= 0xc2 && c <= 0xdf) { length = 2; min = 0x80; cp = c & 0x1f; }
    else if ((c & 0xf0) == 0xe0) { length = 3; min = 0x800; cp = c & 0x0f; }
    else if (c >= 0xf0 && c <= 0xf4) { length = 4; min = 0x10000; cp = c & 0x07; }
    else return 0;
    if (static_cast<std::size_t>(end - p) < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return length;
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

// Appends `text` escaped as escape_controls says, as far as `out` stays within
// `limit` bytes; returns how many bytes of `text` it took. An escape or a
// UTF-8 sequence is never cut.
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
            if (p < run) break;
            continue;
        }
        piece.clear();
        std::size_t length = 1;
        const unsigned char c = *p;
        char32_t cp = 0;
        if (c < 0x80) {
            if (is_control(c) && keep.find(static_cast<char>(c)) == std::string_view::npos)
                append_hex_byte(piece, c);
            else
                piece.push_back(static_cast<char>(c));
        } else if ((length = utf8_sequence(p, end, cp)) > 0) {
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
        if (piece.size() > limit - std::min(limit, out.size())) break;
        out += piece;
        p += length;
    }
    return static_cast<std::size_t>(p - begin);
}

// `where` names what the bytes were left out of: "" for the line itself, or
// the log file, which keeps less of each call.
constexpr std::string_view whole_line = "";
constexpr std::string_view of_the_file = " of the file";

void append_cut_marker(std::string& out, std::size_t left_out, std::string_view where) {
    out += " [log: " + std::to_string(left_out) + " more bytes left out";
    out += where;
    out += ']';
}

// `text` escaped, cut at `limit` with the marker, and a newline.
std::string escaped_entry(std::string_view text, std::string_view keep, std::size_t limit, std::string_view where) {
    std::string buffer;
    buffer.reserve(std::min(text.size(), limit) + 1);
    const std::size_t taken = append_escaped(buffer, text, keep, limit);
    if (taken < text.size()) append_cut_marker(buffer, text.size() - taken, where);
    buffer.push_back('\n');
    return buffer;
}

// Whether the file can take the bytes written to standard output as they are:
// the same text, rendered whole within the file's limit.
bool fits_the_file(const std::string& out) noexcept { return !out.empty() && out.size() - 1 <= log_file_line_limit; }

// `text` to standard output, `in_file` to the file; `same` when they are one text.
void write_escaped(std::string_view text, std::string_view keep, std::string_view in_file, bool same,
                   LogFlood flood = LogFlood::none) noexcept {
    if (!log_enabled()) return;
    try {
        std::string out, file;
        Texts texts;
        // Only what a sink that is read gets is rendered, so a large line
        // costs little when only the file, which keeps its start, is read.
        if (is_read(LogOutput::standard_output)) texts[0] = out = escaped_entry(text, keep, log_line_limit, whole_line);
        if (is_read(LogOutput::file) && flood != LogFlood::detail) {
            if (file_flood_full(flood))
                texts[1] = counted_only;
            else if (same && fits_the_file(out))
                texts[1] = out;
            else
                texts[1] = file = escaped_entry(in_file, keep, log_file_line_limit, of_the_file);
        }
        put(texts, flood);
    } catch (...) {
        // Out of memory while logging: the line is lost, the program goes on.
    }
}

// Several lines, escaped but for their line breaks (they carry outside text:
// a requested name, a header), cut after `limit` bytes.
std::string escaped_block(std::string_view block, std::size_t limit, std::string_view where) {
    std::string buffer;
    buffer.reserve(std::min(block.size(), limit) + 1);
    const std::size_t taken = append_escaped(buffer, block, "\n", limit);
    if (taken < block.size()) {
        append_cut_marker(buffer, block.size() - taken, where);
        buffer.push_back('\n');
    } else if (buffer.empty() || buffer.back() != '\n') {
        buffer.push_back('\n');
    }
    return buffer;
}

// Appends `bytes` as bytes_literal renders them, as far as `out` stays within
// `limit`; returns how many bytes it took.
std::size_t append_literal(std::string& out, std::string_view bytes, std::size_t limit) {
    std::size_t at = 0;
    for (; at < bytes.size(); ++at) {
        const auto c = static_cast<unsigned char>(bytes[at]);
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

}  // namespace

void set_log_sink(LogSink sink, LogOutput output) noexcept {
    Queues& q = queues();
    Channel& channel = q.channels[static_cast<std::size_t>(output)];
    bool read = (sink.write || sink.write_stamped) && sink.read;
    {
        std::lock_guard lock(q.mutex);
        if (read && !channel.started) {
            try {
                if (output == LogOutput::file) channel.gather = std::chrono::milliseconds(50);
                std::thread(run_writer, std::ref(channel)).detach();
                channel.started = true;
            } catch (...) {
                read = false;  // no writer: nothing can be written
            }
        }
        if (output == LogOutput::file) {
            // Another file: what the last one took of a flood says nothing of this one.
            for (std::size_t kind = 0; kind < flood_kinds; ++kind) {
                q.floods[kind] = FloodWindow{};
                q.full_until[kind].store(0, std::memory_order_relaxed);
            }
        }
        channel.write.store(sink.write, std::memory_order_release);
        channel.write_stamped.store(sink.write_stamped, std::memory_order_release);
        channel.read.store(read, std::memory_order_release);
        bool any = false;
        for (const Channel& c : q.channels) any = any || c.read.load(std::memory_order_relaxed);
        q.any_read.store(any, std::memory_order_release);
    }
}

bool log_enabled() noexcept { return queues().any_read.load(std::memory_order_acquire); }

bool log_enabled(LogOutput output) noexcept { return is_read(output); }

void log_flush() noexcept { (void)flush_until(nullptr); }

bool log_flush(std::chrono::milliseconds limit) noexcept {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    return flush_until(&deadline);
}

bool log_flush(LogOutput output, std::chrono::milliseconds limit) noexcept {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    return flush_until(&deadline, &output);
}

void log_block(std::string_view block, LogFlood flood) noexcept {
    if (!log_enabled()) return;
    try {
        std::string out, file;
        Texts texts;
        if (is_read(LogOutput::standard_output)) texts[0] = out = escaped_block(block, log_line_limit, whole_line);
        if (is_read(LogOutput::file)) {
            if (fits_the_file(out))
                texts[1] = out;
            else
                texts[1] = file = escaped_block(block, log_file_line_limit, of_the_file);
        }
        put(texts, flood);
    } catch (...) {
        // As for log_line: the lines are lost.
    }
}

void log_bytes(std::string_view prefix, std::string_view bytes, bool b_prefix, LogFlood flood) noexcept {
    if (!log_enabled()) return;
    const auto entry = [&](std::size_t limit, std::string_view where) {
        std::string buffer;
        buffer.reserve(std::min(prefix.size() + 4 * bytes.size(), limit) + 64);
        append_escaped(buffer, prefix, {}, limit);
        buffer += b_prefix ? "b\"" : "\"";
        const std::size_t taken = append_literal(buffer, bytes, limit);
        if (taken < bytes.size())
            append_cut_marker(buffer, bytes.size() - taken, where);
        else
            buffer.push_back('"');
        buffer.push_back('\n');
        return buffer;
    };
    try {
        std::string out, file;
        Texts texts;
        if (is_read(LogOutput::standard_output)) texts[0] = out = entry(log_line_limit, whole_line);
        if (is_read(LogOutput::file) && flood != LogFlood::detail) {
            if (file_flood_full(flood)) {
                texts[1] = counted_only;
            } else {
                if (!fits_the_file(out)) file = entry(log_file_line_limit, of_the_file);
                texts[1] = file.empty() ? out : file;
            }
        }
        put(texts, flood);
    } catch (...) {
        // As for log_line: the line is lost.
    }
}

std::string escape_controls(std::string_view text, std::string_view keep) {
    std::string out;
    out.reserve(text.size() + 1);
    append_escaped(out, text, keep, std::string::npos);
    return out;
}

void log_line(std::string_view line, LogFlood flood) noexcept { write_escaped(line, {}, line, true, flood); }

void log_file_line(std::string_view line) noexcept {
    if (!is_read(LogOutput::file)) return;
    try {
        Texts texts;
        const std::string file = escaped_entry(line, {}, log_file_line_limit, of_the_file);
        texts[1] = file;
        put(texts);
    } catch (...) {
        // As for log_line: the line is lost.
    }
}

void log_console_line(std::string_view line) noexcept {
    if (!is_read(LogOutput::standard_output)) return;
    try {
        Texts texts;
        const std::string out = escaped_entry(line, {}, log_line_limit, whole_line);
        texts[0] = out;
        put(texts);
    } catch (...) {
        // As for log_line: the line is lost.
    }
}

void log_console_block(std::string_view block) noexcept {
    if (!is_read(LogOutput::standard_output)) return;
    try {
        Texts texts;
        const std::string out = escaped_block(block, log_line_limit, whole_line);
        texts[0] = out;
        put(texts);
    } catch (...) {
        // As for log_line: the lines are lost.
    }
}

void log_private_line(std::string_view line, std::string_view in_file, LogFlood flood) noexcept {
    write_escaped(line, {}, in_file, false, flood);
}

void log_lines(std::string_view text, LogFlood flood) noexcept { write_escaped(text, "\n", text, true, flood); }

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
