#include "common/log.hpp"

#include "common/clock_text.hpp"
#include "common/text.hpp"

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

// What one call asks to be written: every public writer makes one and hands it
// to write(), so that all of them follow the same rules for both sinks.
struct Entry {
    enum class Form : unsigned char {
        line,     // escaped, line breaks too
        lines,    // escaped but for the line breaks: text of the program's own
        block,    // as `lines`, ending in a line break, for text already in lines
        literal,  // `prefix`, then `text` as a byte-string literal
    };
    Form form = Form::line;
    std::string_view text;
    // The file's own text in place of `text` (what must not be kept on disk).
    bool private_text = false;
    std::string_view in_file = {};
    std::string_view prefix = {};
    bool b_prefix = true;
    bool to_output = true;
    bool to_file = true;
    LogFlood flood = LogFlood::none;
};

// Whether the entry's rendering is always one line, whatever its text: those
// a full flood window can count without rendering them.
bool one_line(Entry::Form form) noexcept { return form == Entry::Form::line || form == Entry::Form::literal; }

// `where` names what the bytes were left out of: "" for the line itself, or
// the log file, which keeps less of each call.
constexpr std::string_view whole_line = "";
constexpr std::string_view of_the_file = " of the file";

void append_cut_marker(std::string& out, std::size_t left_out, std::string_view where) {
    out += " [log: " + std::to_string(left_out) + " more bytes left out";
    out += where;
    out += ']';
}

// The entry as one sink gets it: within `limit`, cut with the marker, ending
// in a newline.
std::string render(const Entry& entry, bool for_file, std::size_t limit, std::string_view where) {
    const std::string_view text = for_file && entry.private_text ? entry.in_file : entry.text;
    std::string buffer;
    switch (entry.form) {
        case Entry::Form::line:
        case Entry::Form::lines: {
            buffer.reserve(std::min(text.size(), limit) + 1);
            const std::size_t taken =
                append_escaped(buffer, text, entry.form == Entry::Form::lines ? "\n" : "", limit);
            if (taken < text.size()) append_cut_marker(buffer, text.size() - taken, where);
            buffer.push_back('\n');
            break;
        }
        case Entry::Form::block: {
            // Its lines carry outside text (a requested name, a header).
            buffer.reserve(std::min(text.size(), limit) + 1);
            const std::size_t taken = append_escaped(buffer, text, "\n", limit);
            if (taken < text.size()) {
                append_cut_marker(buffer, text.size() - taken, where);
                buffer.push_back('\n');
            } else if (buffer.empty() || buffer.back() != '\n') {
                buffer.push_back('\n');
            }
            break;
        }
        case Entry::Form::literal: {
            buffer.reserve(std::min(entry.prefix.size() + 4 * text.size(), limit) + 64);
            append_escaped(buffer, entry.prefix, {}, limit);
            buffer += entry.b_prefix ? "b\"" : "\"";
            const std::size_t taken = append_literal(buffer, text, limit);
            if (taken < text.size())
                append_cut_marker(buffer, text.size() - taken, where);
            else
                buffer.push_back('"');
            buffer.push_back('\n');
            break;
        }
    }
    return buffer;
}

// Whether the file can take the bytes written to standard output as they are:
// the same text, rendered whole within the file's limit.
bool fits_the_file(const std::string& out) noexcept { return !out.empty() && out.size() - 1 <= log_file_line_limit; }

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
    // Full only when not even one more line fits: several lines refused can
    // leave room for one, which then must be rendered and taken.
    if (w.taken >= log_file_flood_lines)
        q.full_until[static_cast<std::size_t>(flood)].store(
            (w.start + log_file_flood_window).time_since_epoch().count(), std::memory_order_relaxed);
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

// `stand_in`: the entry whose file text is counted_only. Should the window have
// room after all (it began anew since the look), the line is rendered here.
void put(const Texts& texts, LogFlood flood, const Entry* stand_in) noexcept {
    Queues& q = queues();
    bool wake[output_count] = {};
    {
        std::lock_guard lock(q.mutex);
        std::string notes, rendered;
        std::string_view file_lines = flood == LogFlood::detail ? std::string_view() : texts[1];
        if (!file_lines.empty() && q.channels[1].read.load(std::memory_order_relaxed)) {
            try {
                const auto now = std::chrono::steady_clock::now();
                notes = due_flood_notes(q, now, false);
                if (!file_takes(q, flood, file_lines, now)) {
                    file_lines = {};
                } else if (stand_in) {
                    rendered = render(*stand_in, true, log_file_line_limit, of_the_file);
                    file_lines = rendered;
                }
            } catch (...) {
                // Out of memory: the line goes in as any other; a stand-in has
                // no text to put there.
                if (stand_in) file_lines = {};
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

// The one write path. Only what a sink that is read gets is rendered, so a
// large call costs little when only the file, which keeps its start, is read;
// the file takes standard output's text when it is the same and fits.
void write(const Entry& entry) noexcept {
    const bool to_output = entry.to_output && is_read(LogOutput::standard_output);
    const bool to_file = entry.to_file && entry.flood != LogFlood::detail && is_read(LogOutput::file);
    if (!to_output && !to_file) return;
    try {
        std::string out, file;
        Texts texts;
        const Entry* stand_in = nullptr;
        if (to_output) texts[0] = out = render(entry, false, log_line_limit, whole_line);
        if (to_file) {
            if (one_line(entry.form) && file_flood_full(entry.flood)) {
                texts[1] = counted_only;
                stand_in = &entry;
            } else if (!entry.private_text && fits_the_file(out)) {
                texts[1] = out;
            } else {
                texts[1] = file = render(entry, true, log_file_line_limit, of_the_file);
            }
        }
        put(texts, entry.flood, stand_in);
    } catch (...) {
        // Out of memory while logging: the lines are lost, the program goes on.
    }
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
void log_line(std::string_view line, LogFlood flood) noexcept {
    write({.form = Entry::Form::line, .text = line, .flood = flood});
}

void log_private_line(std::string_view line, std::string_view in_file, LogFlood flood) noexcept {
    write({.form = Entry::Form::line, .text = line, .private_text = true, .in_file = in_file, .flood = flood});
}

void log_file_line(std::string_view line) noexcept {
    write({.form = Entry::Form::line, .text = line, .to_output = false});
}

void log_console_line(std::string_view line) noexcept {
    write({.form = Entry::Form::line, .text = line, .to_file = false});
}

void log_console_block(std::string_view block) noexcept {
    write({.form = Entry::Form::block, .text = block, .to_file = false});
}

void log_lines(std::string_view text, LogFlood flood) noexcept {
    write({.form = Entry::Form::lines, .text = text, .flood = flood});
}

void log_block(std::string_view block, LogFlood flood) noexcept {
    write({.form = Entry::Form::block, .text = block, .flood = flood});
}

void log_bytes(std::string_view prefix, std::string_view bytes, bool b_prefix, LogFlood flood) noexcept {
    write({.form = Entry::Form::literal, .text = bytes, .prefix = prefix, .b_prefix = b_prefix, .flood = flood});
}
