// The logger's queue: callers never wait on a stalled output, lines dropped
// for want of room are counted, order and whole lines are kept; and what each
// sink gets of a call.
#include "common/log.hpp"
#include "platform/console.hpp"
#include "platform/dialogs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A sink that records what it is given and, while closed, holds the writer
// inside the call, as a paused terminal or a full pipe would.
struct Gate {
    // Guards the fields below. The wait in write lets go of it, so close, release and text still
    // work while a call is held.
    std::mutex mutex;
    // Serves two conditions, a call having entered and the gate being open, so it is signalled
    // with notify_all.
    std::condition_variable changed;
    bool open = true;
    int inside = 0;  // calls under way
    std::string got;

    void close() {
        std::lock_guard lock(mutex);
        open = false;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
    // Waits until the logger's writer is held in write, or gives up after 10 s so that a broken
    // logger fails the test and doesn't hang it.
    bool wait_inside() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return inside > 0; });
    }
    std::string text() {
        std::lock_guard lock(mutex);
        return got;
    }
    // Reports the call as under way before it waits, which is what wait_inside looks for. The
    // bytes are added after the wait, so text shows nothing of a held call until the gate is
    // opened.
    void write(std::string_view bytes) {
        std::unique_lock lock(mutex);
        ++inside;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        got.append(bytes);
        --inside;
    }
};

// At namespace scope, so the sinks can be lambdas without captures and the gates outlast each
// test.
Gate output_gate;
Gate file_gate;

// Puts the gates in place of standard output for one test, and standard output back after it.
class LogQueue : public testing::Test {
protected:
    void SetUp() override {
        log_flush();
        set_log_sink({[](std::string_view b) noexcept { output_gate.write(b); }, true});
    }
    void TearDown() override {
        // A test that stops at a failed ASSERT can leave a gate closed, and the flush below would
        // then wait for ever. Releasing an open gate does nothing.
        output_gate.release();
        file_gate.release();
        log_flush();
        set_log_sink({}, LogOutput::file);
        set_log_sink({platform::write_stdout, platform::stdout_is_read()});
        // Emptied without the lock, which is why it comes after the flush and the change of sinks.
        output_gate.got.clear();
        file_gate.got.clear();
    }
};

// Text after the last newline is left out, so a line counts once its newline has arrived.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        out.push_back(text.substr(at, end - at));
    return out;
}

}  // namespace

// Fills the queue behind a closed gate. What arrives must be the first lines in order, then one
// count of the rest.
TEST_F(LogQueue, ACallerNeverWaitsOnAStalledOutputAndTheDroppedLinesAreCountedInOrder) {
    output_gate.close();
    // Far more than the queue holds, from another thread, so that a logger that
    // waits on the output fails this test instead of hanging it.
    const std::string filler(999, 'x');
    constexpr int lines = 6000;  // 6 MB
    auto logging = std::async(std::launch::async, [&] {
        log_line("first");
        for (int i = 0; i < lines; ++i) log_line(std::to_string(i % 10) + filler);
    });
    const bool returned = logging.wait_for(20s) == std::future_status::ready;
    EXPECT_TRUE(output_gate.wait_inside()) << "the writer is held by the output";
    // Opened before the ASSERT below. If the logging thread were stuck, leaving the test would
    // wait for it in the future's destructor, and it could not end while the gate is closed.
    output_gate.release();
    ASSERT_TRUE(returned) << "log_line waited on the stalled output";
    log_flush();

    const auto got = split_lines(output_gate.text());
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got.front(), "first");
    // All the lines but "first" and the closing count.
    const std::size_t kept = got.size() - 2;
    EXPECT_GT(kept, 0u);
    EXPECT_LE(6 + kept * 1001, log_queue_bytes) << "the queue is bounded";
    // The kept lines are numbered from 0 without a gap: a full queue turns away the new lines and
    // keeps the old ones.
    for (std::size_t i = 0; i < kept; ++i) ASSERT_EQ(got[1 + i], std::to_string(i % 10) + filler) << "line " << i;
    EXPECT_EQ(got.back(), "log: " + std::to_string(lines - kept) + " lines dropped while the output was stalled");
}

TEST_F(LogQueue, LinesFromManyThreadsArriveWholeAndEachThreadsInOrder) {
    constexpr int threads = 4, each = 2000;
    std::vector<std::thread> loggers;
    for (int t = 0; t < threads; ++t)
        loggers.emplace_back([t] {
            for (int i = 0; i < each; ++i) log_line("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (auto& l : loggers) l.join();
    log_flush();
    // The number expected next from each thread. The threads may mix in any way, but each one's
    // own lines must count up from 0.
    int next[threads] = {};
    for (const auto& line : split_lines(output_gate.text())) {
        int t = -1, i = -1;
        // A line made of pieces of two others, or a notice of dropped lines, fails here or in the
        // full comparison below. The range check comes first because t is used as an index.
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < threads) << line;
        ASSERT_EQ(line, "thread " + std::to_string(t) + " line " + std::to_string(next[t])) << "whole, in order";
        ++next[t];
    }
    for (int t = 0; t < threads; ++t) EXPECT_EQ(next[t], each) << "thread " << t;
}

TEST_F(LogQueue, AStalledSinkHoldsUpNeitherTheOtherSinkNorABoundedFlush) {
    set_log_sink({[](std::string_view b) noexcept { file_gate.write(b); }, true}, LogOutput::file);
    output_gate.close();
    log_line("one");
    log_block("two\nthree\n");
    ASSERT_TRUE(output_gate.wait_inside());
    EXPECT_TRUE(log_flush(LogOutput::file, 10s)) << "the file's flush waits for no console";
    EXPECT_EQ(file_gate.text(), "one\ntwo\nthree\n");
    EXPECT_FALSE(log_flush(200ms)) << "standard output is still stalled";
    EXPECT_EQ(file_gate.text(), "one\ntwo\nthree\n") << "the file got every line meanwhile";
    output_gate.release();
    EXPECT_TRUE(log_flush(10s));
    EXPECT_EQ(output_gate.text(), "one\ntwo\nthree\n");
}

// The count of dropped lines has two ways out: ahead of the next line that finds room, or, if none
// comes, at the flush. Each round of the loop takes one of them.
TEST_F(LogQueue, DroppedLinesAreCountedBeforeTheNextLineOrByTheFlush) {
    for (const bool next_line : {true, false}) {
        SCOPED_TRACE(next_line ? "a line after the drops" : "only the flush");
        output_gate.got.clear();
        output_gate.close();
        log_line("held");
        // From here the writer is stuck, so the queue can't drain between the calls that fill it.
        ASSERT_TRUE(output_gate.wait_inside());
        // Lines of log_line_limit bytes: with "held\n" in the queue, three fit.
        const std::string big(log_line_limit - 1, 'y');
        // Three of the five fit and two are dropped, which gives the 2 in the notice.
        for (int i = 0; i < 5; ++i) log_line(big);
        if (next_line) log_line("after");  // finds room at once: the queue is a quarter free
        output_gate.release();
        log_flush();
        const auto got = split_lines(output_gate.text());
        // The held line, three big ones and the notice make five, and "after" is the sixth.
        ASSERT_EQ(got.size(), next_line ? 6u : 5u);
        EXPECT_EQ(got[0], "held");
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(got[i], big);
        EXPECT_EQ(got[4], "log: 2 lines dropped while the output was stalled");
        if (next_line) {
            EXPECT_EQ(got[5], "after");
        }
    }
}

// Cuts each kind of call at log_line_limit. The marker comes on top of the limit and tells how
// many bytes of the input, not of its escaped form, were left out.
TEST_F(LogQueue, ALineOverTheLimitIsCutWithAMarker) {
    const std::string text(log_line_limit + 100, 'a');
    // After the 7 bytes of prefix and opening quote, (log_line_limit - 7) / 2 of these newlines
    // fit.
    const std::string bytes(log_line_limit, '\n');  // each byte two in the literal
    struct Case {
        const char* what;
        std::function<void()> log;
        std::string head;  // what the line starts with
        std::size_t left_out;
    };
    // In the escape case 2 bytes are free but \x1b takes 4, so the cut falls before it and leaves
    // out 3 input bytes: the escape, b and c. The block is 101 over and not 100 because its own
    // newline is counted.
    const Case cases[] = {
        {"a line", [&] { log_line(text); }, "aaaa", 100},
        {"escaped text cuts before an escape", [&] { log_line(std::string(log_line_limit - 2, 'a') + "\x1b" + "bc"); },
         std::string(log_line_limit - 2, 'a'), 3},
        {"an answer as a literal", [&] { log_bytes("ack: ", bytes); }, "ack: b\"\\n\\n", bytes.size() - (log_line_limit - 7) / 2},
        {"a block", [&] { log_block(text + "\n"); }, "aaaa", 101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        output_gate.got.clear();
        c.log();
        log_flush();
        const std::string got = output_gate.text();
        const std::string marker = " [log: " + std::to_string(c.left_out) + " more bytes left out]\n";
        ASSERT_GT(got.size(), marker.size());
        EXPECT_EQ(got.compare(0, c.head.size(), c.head), 0) << got.substr(0, 40);
        EXPECT_EQ(got.substr(got.size() - marker.size()), marker) << got.substr(got.size() - 80);
        // The limit holds for the text before the marker.
        EXPECT_LE(got.size() - marker.size(), log_line_limit);
        EXPECT_EQ(got.find('\n'), got.size() - 1) << "one line";
    }
    // At the limit: whole.
    output_gate.got.clear();
    // The newline is not part of the limit, so a text of exactly log_line_limit bytes gets no
    // marker.
    log_line(std::string(log_line_limit, 'b'));
    log_flush();
    EXPECT_EQ(output_gate.text(), std::string(log_line_limit, 'b') + "\n");
}

// Sends the same calls to both outputs. Standard output gets them whole, while the file cuts each
// call at log_file_line_limit, 2048 bytes, even when it spans many lines.
TEST_F(LogQueue, TheFileKeepsTheStartOfALongCallAndStandardOutputAllOfIt) {
    set_log_sink({[](std::string_view b) noexcept { file_gate.write(b); }, true}, LogOutput::file);
    const std::string long_text(5000, 'a');
    std::string dump = "ack: {\n";
    // Counting from 100 keeps each row at 46 bytes, so the dump has 7 + 4600 + 1 = 4608 bytes and
    // the file leaves out 2560.
    for (int i = 0; i < 100; ++i) dump += "  \"key" + std::to_string(100 + i) + "\": \"" + std::string(30, 'v') + "\",\n";
    dump += "}";
    std::string block;
    // 60 rows of 52 bytes are 3120, of which the file leaves out 1072.
    for (int i = 0; i < 60; ++i) block += " (\"X-Header-" + std::to_string(10 + i) + "\", \"" + std::string(30, 'h') + "\") \n";
    std::string chinese;
    // Three bytes a character, 3000 in all. 2048 would fall inside a character, so the cut goes
    // back to 682 * 3 = 2046 and 954 bytes are left out.
    for (int i = 0; i < 1000; ++i) chinese += "\xe4\xb8\xad";
    const std::string marker = " more bytes left out of the file]\n";
    struct Case {
        const char* what;
        std::function<void()> log;
        std::string out;   // what standard output gets
        std::string file;  // what the file gets
    };
    // In the literal, 7 bytes go to the prefix and quote, and 2041 / 2 gives 1020 whole escapes,
    // so 3000 - 1020 = 1980 bytes are left out. The private line has a separate text for the file,
    // so the body itself goes to standard output alone.
    const Case cases[] = {
        {"a short line", [] { log_line("cwd: /root"); }, "cwd: /root\n", "cwd: /root\n"},
        {"a long line", [&] { log_line(long_text); }, long_text + "\n",
         std::string(log_file_line_limit, 'a') + " [log: 2952" + marker},
        {"a dump over many lines, cut as one", [&] { log_lines(dump); }, dump + "\n",
         dump.substr(0, log_file_line_limit) + " [log: " + std::to_string(dump.size() - log_file_line_limit) + marker},
        {"an answer as a literal", [] { log_bytes("ack: ", std::string(3000, '\n')); },
         "ack: b\"" + [] { std::string s; for (int i = 0; i < 3000; ++i) s += "\\n"; return s; }() + "\"\n",
         "ack: b\"" + [] { std::string s; for (int i = 0; i < 1020; ++i) s += "\\n"; return s; }() + " [log: 1980" + marker},
        {"a block", [&] { log_block(block); }, block,
         block.substr(0, log_file_line_limit) + " [log: " + std::to_string(block.size() - log_file_line_limit) + marker},
        {"text cut between characters", [&] { log_line(chinese); }, chinese + "\n",
         chinese.substr(0, 2046) + " [log: 954" + marker},
        {"a request's body", [] { log_private_line("data: {\"pin\":1234}", "data: (12 bytes, not kept in the log file)"); },
         "data: {\"pin\":1234}\n", "data: (12 bytes, not kept in the log file)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both gates are emptied for each case, since the comparisons below are with the whole
        // text. The call is kept in a function so that it runs after this.
        output_gate.got.clear();
        file_gate.got.clear();
        c.log();
        log_flush();
        EXPECT_EQ(output_gate.text(), c.out);
        EXPECT_EQ(file_gate.text(), c.file);
    }
}

// Blocks carry outside text too (a requested name in the bundle's lines, a
// machine's header): escaped as a line is, their line breaks kept.
TEST_F(LogQueue, ABlocksControlsAreEscapedAndItsLineBreaksKept) {
    set_log_sink({[](std::string_view b) noexcept { file_gate.write(b); }, true}, LogOutput::file);
    const std::string block = "lookup: a\u202eb\n (\"x\", \"\xc2\x9b" "2J\x1b[0m\") \n";
    const std::string escaped = "lookup: a\\u{202e}b\n (\"x\", \"\\u{9b}2J\\x1b[0m\") \n";
    log_block(block);
    log_flush();
    EXPECT_EQ(output_gate.text(), escaped);
    EXPECT_EQ(file_gate.text(), escaped);
    output_gate.got.clear();
    file_gate.got.clear();
    log_console_block(block);
    log_flush();
    EXPECT_EQ(output_gate.text(), escaped);
    EXPECT_EQ(file_gate.text(), "") << "the console's lines stay there";
}

// A flood of per-request or per-frame lines: standard output gets them all,
// the file a few of each kind and then one line that sums up the rest, so the
// lines before the flood and a failure after it are still in the bounded file.
TEST_F(LogQueue, AFloodIsSummedUpInTheFileAndEveryLineReachesStandardOutput) {
    set_log_sink({[](std::string_view b) noexcept { file_gate.write(b); }, true}, LogOutput::file);
    output_gate.got.clear();  // what earlier tests left there
    file_gate.got.clear();
    log_line("db: /home/op/pelorin/jobs.db");
    constexpr int flood = 5000;
    // Numbered, so that the file can be seen to keep the first ones.
    const auto request = [](int i) { return "refused GET /x" + std::to_string(i) + " from 192.0.2.1: a request for another host"; };
    const auto frame = [](int i) { return "Replying to ping; " + std::to_string(i); };
    for (int i = 0; i < flood; ++i) log_line(request(i), LogFlood::request);
    for (int i = 0; i < flood; ++i) log_line(frame(i), LogFlood::frame);
    log_line("Connection failed: refused");
    log_flush();
    const auto out = split_lines(output_gate.text());
    EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const std::string& l) { return l.rfind("Replying to ping; ", 0) == 0; }),
              flood);
    ASSERT_EQ(out.size(), 2u + 2 * flood);
    for (int i = 0; i < flood; ++i) {
        ASSERT_EQ(out[1 + i], request(i));
        ASSERT_EQ(out[1 + flood + i], frame(i));
    }
    const std::string file = file_gate.text();
    EXPECT_LT(file.size(), 20000u);
    const auto lines = split_lines(file);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "db: /home/op/pelorin/jobs.db");
    // The file: the line before the flood, the first lines of each kind in
    // order, the failure after it, and at the end the sum of each kind left out.
    const int kept = static_cast<int>(log_file_flood_lines);
    ASSERT_EQ(lines.size(), 1u + 2 * kept + 1 + 2) << file;
    for (int i = 0; i < kept; ++i) {
        EXPECT_EQ(lines[1 + i], request(i));
        EXPECT_EQ(lines[1 + kept + i], frame(i));
    }
    EXPECT_EQ(lines[1 + 2 * kept], "Connection failed: refused");
    // Each kind: the lines kept and the sum of those left out make the whole flood.
    for (const auto& [kind, sum_line] : {std::pair<std::string, std::string>{"requests", lines[2 + 2 * kept]},
                                         {"frames", lines[3 + 2 * kept]}}) {
        SCOPED_TRACE(kind);
        const std::string sum_mark = " lines of " + kind + " left out of this file since ";
        ASSERT_EQ(sum_line.rfind("log: ", 0), 0u) << sum_line;
        ASSERT_NE(sum_line.find(sum_mark), std::string::npos) << sum_line;
        EXPECT_TRUE(sum_line.ends_with(" (standard output has them)")) << sum_line;
        EXPECT_EQ(kept + std::stol(sum_line.substr(5)), flood) << file;
    }
}

// On Linux the error box is a line on standard error, and its text can be the
// machine's own (the error a status check reports): it may not steer the
// terminal or turn the line around there.
TEST(ErrorBox, ItsLineOnStandardErrorShowsControlsAsEscapes) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    ::dup2(pipe_fds[1], STDERR_FILENO);
    const bool shown = platform::show_message("error: job\xe2\x80\xae" "done\x1b[2J\xc2\x9b" "31m\nsecond line");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(pipe_fds[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    EXPECT_TRUE(shown);
    EXPECT_EQ(got, "error: job\\u{202e}done\\x1b[2J\\u{9b}31m\nsecond line\n");
}

// The time a sink is given for a line is when the line was logged: lines that
// waited behind a stalled write keep theirs.
TEST_F(LogQueue, AStampedSinkGetsTheTimeOfEachCall) {
    static std::mutex seen_mutex;
    static std::vector<std::pair<std::string, WallClock::time_point>> seen;
    seen.clear();
    set_log_sink({nullptr, true,
                  [](std::string_view bytes, const LogStamp* stamps, std::size_t count) noexcept {
                      for (std::size_t i = 0; i < count; ++i) {
                          const std::size_t end = i + 1 < count ? stamps[i + 1].start : bytes.size();
                          std::lock_guard lock(seen_mutex);
                          seen.emplace_back(std::string(bytes.substr(stamps[i].start, end - stamps[i].start)), stamps[i].at);
                      }
                      file_gate.write(bytes);
                  }},
                 LogOutput::file);
    file_gate.close();
    log_line("first");
    ASSERT_TRUE(file_gate.wait_inside());  // the writer holds "first" and waits
    const auto before = WallClock::now();
    log_line("second");
    log_line("third");
    const auto after = WallClock::now();
    // The write of "second" and "third" comes later than their calls.
    while (WallClock::now() < after + 5ms) std::this_thread::yield();
    file_gate.release();
    log_flush();
    std::lock_guard lock(seen_mutex);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].first, "second\n");
    EXPECT_EQ(seen[2].first, "third\n");
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_GE(seen[i].second, before) << seen[i].first;
        EXPECT_LE(seen[i].second, after) << seen[i].first;
    }
    set_log_sink({}, LogOutput::file);
}

// Several lines that don't fit the room left in a flood window are counted as
// left out, and the room is the next line's: the file gets that line as it is.
TEST_F(LogQueue, LinesThatDontFitAFloodWindowLeaveItsRoomToTheNextLine) {
    set_log_sink({[](std::string_view b) noexcept { file_gate.write(b); }, true}, LogOutput::file);
    output_gate.got.clear();
    file_gate.got.clear();
    const int room = static_cast<int>(log_file_flood_lines);
    const auto request = [](int i) { return "refused GET /x" + std::to_string(i); };
    for (int i = 0; i < room - 2; ++i) log_line(request(i), LogFlood::request);
    log_lines("ack: {\n  \"a\": 1\n}", LogFlood::request);  // three lines, room for two
    for (int i = room - 2; i <= room; ++i) log_line(request(i), LogFlood::request);
    log_flush();
    const auto file = split_lines(file_gate.text());
    ASSERT_EQ(file.size(), static_cast<std::size_t>(room) + 1) << file_gate.text();
    for (int i = 0; i < room; ++i) EXPECT_EQ(file[i], request(i));
    EXPECT_EQ(file.back().rfind("log: 4 lines of requests left out of this file since ", 0), 0u) << file.back();
    EXPECT_EQ(split_lines(output_gate.text()).size(), static_cast<std::size_t>(room) + 1 + 3);
}
