// The log file: each line after its time, two bounded files, the retry loop's
// repeats summed up, and a file that can't be written.
#include "common/log.hpp"
#include "common/log_file.hpp"
#include "platform/console.hpp"
#include "platform/log_file_open.hpp"
#include "support/temp_folder.hpp"
#include "support/time_bounds.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What the logger's standard output got: where a file that can't be written is told.
struct Captured {
    std::mutex mutex;
    std::string text;
} captured;

class LogFileTest : public testing::Test {
protected:
    void SetUp() override {
        log_flush();
        set_log_sink({[](std::string_view b) noexcept {
                          std::lock_guard lock(captured.mutex);
                          captured.text.append(b);
                      },
                      true});
    }
    void TearDown() override {
        log_flush();
        set_log_sink({}, LogOutput::file);
        set_log_sink({platform::write_stdout, platform::stdout_is_read()});
        std::lock_guard lock(captured.mutex);
        captured.text.clear();
    }
    static std::string standard_output() {
        log_flush();
        std::lock_guard lock(captured.mutex);
        return captured.text;
    }

    TempFolder folder;
    const std::filesystem::path path = folder.path() / "pelorin.log";
    const std::filesystem::path older = folder.path() / "pelorin.log.1";
};

// An evening in winter, some way into a second.
const WallClock::time_point t0 = std::chrono::sys_days{std::chrono::year{2026} / 12 / 17} + 20h + 30min + 5s + 123ms;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        out.push_back(text.substr(at, end - at));
    return out;
}

std::string stamp(WallClock::time_point at) { return local_time_text(at, true) + " "; }

std::string time_of_day(WallClock::time_point at) { return local_time_text(at).substr(11, 8); }

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
    return n;
}

// The lines of a file without their times, each checked to start with one.
std::vector<std::string> texts_of(const std::string& file) {
    static const std::regex stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d\d:\d\d (.*)$)");
    std::vector<std::string> out;
    for (const auto& line : split_lines(file)) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, stamped)) << line;
        out.push_back(m.size() > 1 ? m[1].str() : line);
    }
    return out;
}

constexpr LogFileOpener system_open = platform::open_log_file;

// The system's own open, counted, on a disk that is full while `disk_full` is
// set: appends fail as a full disk's do.
std::atomic<bool> disk_full{false};
std::atomic<int> opens{0};
class FullDisk final : public LogFileHandle {
public:
    explicit FullDisk(std::unique_ptr<LogFileHandle> file) : file_(std::move(file)) {}
    Result<void> append(std::string_view bytes) noexcept override {
        if (disk_full) return fail(std::generic_category().message(ENOSPC));
        return file_->append(bytes);
    }
    std::uintmax_t size() const noexcept override { return file_->size(); }

private:
    std::unique_ptr<LogFileHandle> file_;
};
Result<OpenedLogFile> open_on_a_disk_that_fills(const std::filesystem::path& path, bool start_over) {
    ++opens;
    auto opened = platform::open_log_file(path, start_over);
    if (opened && opened->file) opened->file = std::make_unique<FullDisk>(std::move(opened->file));
    return opened;
}

const std::string connecting = "Connecting to ws://192.168.1.20:8081/";
const std::string refused = "Connection failed: connect: Connection refused";
const std::string pair = connecting + "\n" + refused + "\n";

}  // namespace

TEST_F(LogFileTest, PastTheLimitTheFileBecomesTheOlderOneAndTheNewestLinesStay) {
    // Distinct lines (no repeats), far more than both files hold.
    const std::string filler(180, 'x');
    constexpr int lines = 30000;  // about 6 MB
    {
        LogFile file(path, system_open);
        std::string batch;
        for (int i = 0; i < lines; ++i) {
            batch += "line " + std::to_string(i) + " " + filler + "\n";
            if (i % 50 == 49) {
                file.write(batch, t0 + std::chrono::milliseconds(i));
                batch.clear();
            }
        }
    }
    const auto newest = read_file(path), older_lines = read_file(older);
    EXPECT_LE(newest.size(), log_file_limit);
    EXPECT_LE(older_lines.size(), log_file_limit);
    EXPECT_GT(older_lines.size(), log_file_limit - 300) << "filled before it was rotated";

    // The older file ends where the newer begins; the newest line is last.
    std::vector<std::string> texts = texts_of(older_lines);
    const std::size_t in_older = texts.size();
    for (auto& t : texts_of(newest)) texts.push_back(t);
    ASSERT_FALSE(texts.empty());
    const int first = std::stoi(texts.front().substr(5));
    EXPECT_GT(first, 0) << "the oldest lines are gone";
    for (std::size_t i = 0; i < texts.size(); ++i)
        ASSERT_EQ(texts[i], "line " + std::to_string(first + static_cast<int>(i)) + " " + filler)
            << i << " of " << in_older;
    EXPECT_EQ(first + static_cast<int>(texts.size()), lines);
    EXPECT_EQ(split_lines(newest).back(), stamp(t0 + std::chrono::milliseconds(lines - 1)) + texts.back());

    // A later start appends, and what the file held counts toward its limit.
    std::filesystem::remove(older);
    LogFile again(path, system_open);
    const std::string filler_again(1000, 'y');
    std::string line;
    for (int added = 0; !std::filesystem::exists(older) && added < 5000; ++added) {
        line = "again " + std::to_string(added) + " " + filler_again;  // distinct: no repeats to sum up
        again.write(line + "\n", t0 + 1h);
    }
    ASSERT_TRUE(std::filesystem::exists(older));
    const std::string rotated = read_file(older);
    EXPECT_EQ(rotated.substr(0, newest.size()), newest);
    EXPECT_LE(rotated.size(), log_file_limit);
    EXPECT_GT(rotated.size() + stamp(t0).size() + line.size() + 1, log_file_limit)
        << "rotated when it was full, not later";
    EXPECT_EQ(texts_of(read_file(path)), std::vector<std::string>{line});
}

TEST_F(LogFileTest, AnHourOfRetriesLeavesTheStartUpLinesAndTheFirstFailureInASmallFile) {
    const std::vector<std::string> start = {"cwd: /root", "db: /root/pelorin/jobs.db", "arg: ./pelorin",
                                            "Using internal assests", "Waiting on message!"};
    LogFile file(path, system_open);
    std::string first;
    for (const auto& line : start) first += line + "\n";
    file.write(first, t0);
    // One pair a second: in one batch, or in two, as the writer happens to take them.
    constexpr int attempts = 3600;
    for (int i = 0; i < attempts; ++i) {
        const auto at = t0 + std::chrono::seconds(1 + i);
        if (i % 2) {
            file.write(pair, at);
        } else {
            file.write(connecting + "\n", at);
            file.write(refused + "\n", at + 5ms);
        }
    }
    const auto back = t0 + std::chrono::seconds(1 + attempts);
    file.write(connecting + "\n", back);
    file.write("Successfully connected\n", back + 20ms);

    EXPECT_FALSE(std::filesystem::exists(older));
    const std::string text = read_file(path);
    EXPECT_LT(text.size(), 8u * 1024) << "an hour of retries, summed up";
    const auto lines = split_lines(text);
    const auto texts = texts_of(text);
    ASSERT_GE(texts.size(), start.size() + 4);
    for (std::size_t i = 0; i < start.size(); ++i) EXPECT_EQ(lines[i], stamp(t0) + start[i]);
    EXPECT_EQ(lines[5], stamp(t0 + 1s) + connecting);
    EXPECT_EQ(lines[6], stamp(t0 + 1s + 5ms) + refused);

    // The first sum: the pairs from 2 s to 62 s, told at 62 s.
    EXPECT_EQ(lines[7], stamp(t0 + 62s) + "log: the last 2 lines came again 61 times since " + time_of_day(t0 + 2s));
    static const std::regex summary(R"(log: the last 2 lines came again (\d+) times since (\d\d:\d\d:\d\d))");
    int counted = 0, sums = 0;
    for (std::size_t i = 7; i + 2 < texts.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(texts[i], m, summary)) << texts[i];
        const int n = std::stoi(m[1]);
        EXPECT_LE(n, 61) << "at most a minute in one sum";
        counted += n;
        ++sums;
    }
    EXPECT_EQ(counted, attempts - 1) << "every repeat counted once";
    EXPECT_LE(sums, 60);
    EXPECT_EQ(texts[texts.size() - 2], connecting);
    EXPECT_EQ(lines.back(), stamp(back + 20ms) + "Successfully connected");
}

TEST_F(LogFileTest, WhatBreaksThePatternComesAfterTheCountSoFar) {
    struct Case {
        const char* what;
        std::vector<std::string> after;     // lines given one a write, a second apart, after three repeats
        std::vector<std::string> expected;  // the file's last lines, without their times
    };
    const std::string sum = "log: the last 2 lines came again 3 times since " + time_of_day(t0 + 2s);
    const Case cases[] = {
        {"another reason",
         {connecting, "Connection failed: connect: Network is unreachable"},
         {sum, connecting, "Connection failed: connect: Network is unreachable"}},
        {"the machine is back", {connecting, "Successfully connected"}, {sum, connecting, "Successfully connected"}},
        {"another thread's line",
         {"proxy: v3/json/query/machine_info", connecting},
         {refused, sum, "proxy: v3/json/query/machine_info", connecting}},
        {"the next line only", {"ws_loop joined."}, {sum, "ws_loop joined."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path);
        LogFile file(path, system_open);
        file.write("cwd: /root\n", t0);
        for (int i = 0; i < 4; ++i) file.write(pair, t0 + std::chrono::seconds(1 + i));
        auto at = t0 + 5s;
        for (const auto& line : c.after) {
            file.write(line + "\n", at);
            at += 1s;
        }
        const auto lines = split_lines(read_file(path));
        const auto texts = texts_of(read_file(path));
        ASSERT_GE(texts.size(), c.expected.size());
        EXPECT_EQ(std::vector<std::string>(texts.end() - static_cast<long>(c.expected.size()), texts.end()),
                  c.expected);
        // The sum is told at the last repeat's time, each line at its own.
        const auto at_sum = std::find(lines.begin(), lines.end(), stamp(t0 + 4s) + sum);
        ASSERT_NE(at_sum, lines.end());
        EXPECT_EQ(lines.back(), stamp(t0 + std::chrono::seconds(4 + c.after.size())) + c.after.back());
    }

    // One repeat, and one line repeated on its own.
    std::filesystem::remove(path);
    LogFile file(path, system_open);
    file.write(pair + pair + "exiting.\n", t0);
    for (int i = 0; i < 5; ++i) file.write("Receive Loop error: End of file\n", t0 + 1s);
    file.write("all joined.\n", t0 + 2s);
    EXPECT_EQ(
        texts_of(read_file(path)),
        (std::vector<std::string>{connecting, refused, "log: the last 2 lines came again once since " + time_of_day(t0),
                                  "exiting.", "Receive Loop error: End of file", "Receive Loop error: End of file",
                                  "log: the last 2 lines came again once since " + time_of_day(t0 + 1s),
                                  "Receive Loop error: End of file", "all joined."}));
}

TEST_F(LogFileTest, AFileThatCantBeWrittenIsToldOnceAndTriedAgainLater) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> spoil, mend;
        int error;  // the reason told
    };
    const Case cases[] = {
        {"a folder in its place", [](const auto& p) { std::filesystem::create_directory(p); },
         [](const auto& p) { std::filesystem::remove(p); }, EISDIR},
        {"a full disk", [](const auto&) { disk_full = true; }, [](const auto&) { disk_full = false; }, ENOSPC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard lock(captured.mutex);
            captured.text.clear();
        }
        std::filesystem::remove_all(path);
        c.spoil(path);
        LogFile file(path, open_on_a_disk_that_fills);
        for (int i = 0; i < 10; ++i) file.write("line " + std::to_string(i) + "\n", t0 + std::chrono::seconds(i));
        file.write("tried again\n", t0 + 6min);  // and failed again
        const std::string notice =
            "log: can't write " + path.string() + ": " + std::generic_category().message(c.error) +
            "; diagnostics go to standard output only (the file is tried again every 5 minutes)\n";
        EXPECT_EQ(standard_output(), notice) << "told once";

        // Once it can be written, it says what it missed.
        c.mend(path);
        const int tried = opens;
        file.write("within the pause\n", t0 + 6min + 4min);
        EXPECT_EQ(opens, tried) << "not tried again before the pause is over";
        file.write("back\n", t0 + 12min);
        EXPECT_EQ(texts_of(read_file(path)),
                  (std::vector<std::string>{"log: 12 lines were left out of this file since " + local_time_text(t0) +
                                                " (" + std::generic_category().message(c.error) + ")",
                                            "back"}));
        EXPECT_EQ(standard_output(), notice);
    }
}

TEST_F(LogFileTest, TheLoggersFileSinkStampsItsLinesAndABrokenFileHoldsUpNothing) {
    log_to_file(path, system_open);
    log_line("cwd: /root");
    log_private_line("data: {\"password\":\"x\"}", "data: (16 bytes, not kept in the log file)");
    const std::size_t answer = log_line_limit - 8;  // whole on standard output
    log_bytes("ack: ", std::string(answer, 'a'));
    ASSERT_TRUE(log_flush(10s));
    const auto texts = texts_of(read_file(path));
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "cwd: /root");
    EXPECT_EQ(texts[1], "data: (16 bytes, not kept in the log file)");
    EXPECT_EQ(texts[2], "ack: b\"" + std::string(log_file_line_limit - 7, 'a') + " [log: " +
                            std::to_string(answer - (log_file_line_limit - 7)) + " more bytes left out of the file]");
    const std::string out = standard_output();
    EXPECT_EQ(out, "cwd: /root\ndata: {\"password\":\"x\"}\nack: b\"" + std::string(answer, 'a') + "\"\n")
        << out.substr(0, 80);

    // A folder in the file's place: the lines go on to standard output, with one notice.
    const auto broken = folder.path() / "broken" / "pelorin.log";
    std::filesystem::create_directories(broken);
    log_to_file(broken, system_open);
    for (int i = 0; i < 200; ++i) log_line("after " + std::to_string(i));
    ASSERT_TRUE(log_flush(10s)) << "the file's writer is not held up";
    for (int i = 0; i < 200; ++i) log_line("later " + std::to_string(i));
    ASSERT_TRUE(log_flush(10s));
    const std::string after = standard_output();
    EXPECT_EQ(count_of(after, "log: can't write " + broken.string() + ": "), 1u);
    EXPECT_EQ(count_of(after, "\nafter "), 200u);
    EXPECT_EQ(count_of(after, "\nlater "), 200u);
    EXPECT_EQ(texts_of(read_file(path)).size(), 3u) << "the earlier file got nothing more";
}

namespace {

// What a path holds, without following it: its type and, for a file, its bytes.
struct Entry {
    std::filesystem::file_type type = std::filesystem::file_type::not_found;
    std::string bytes;
    bool operator==(const Entry&) const = default;
};
Entry entry_at(const std::filesystem::path& path) {
    Entry e{std::filesystem::symlink_status(path).type(), {}};
    if (e.type == std::filesystem::file_type::regular) e.bytes = read_file(path);
    return e;
}

// Runs `writes` on a thread of its own and waits for it within a bound; a
// writer held up fails the case, and `release` lets it go so that the test ends.
void within_bound(const std::function<void()>& writes, const std::function<void()>& release) {
    auto done = std::async(std::launch::async, writes);
    if (done.wait_for(test_time::slack(5s)) != std::future_status::ready) {
        ADD_FAILURE() << "the writer is held up";
        release();
    }
    done.get();
}

void clear_standard_output() {
    log_flush();
    std::lock_guard lock(captured.mutex);
    captured.text.clear();
}

}  // namespace

// What stands at the path and is not a file of the writer's own would carry
// the lines out of the folder (a link) or hold the writer (a FIFO): it is moved
// aside, standard output is told once why, and a new file takes the lines.
TEST_F(LogFileTest, ALinkOrAFIFOInItsPlaceIsMovedAsideToldOnceAndNeverWrittenThrough) {
    TempFolder elsewhere;
    const auto theirs = elsewhere.path() / "theirs.txt";
    const auto aside = folder.path() / "pelorin.log.refused";
    const auto their_file = [&] { std::ofstream(theirs, std::ios::binary) << "their own lines\n"; };
    struct Case {
        const char* what;
        std::function<void()> put;  // in the file's place
        std::string told;
    };
    const Case cases[] = {
        {"a symlink to a file elsewhere",
         [&] {
             their_file();
             std::filesystem::create_symlink(theirs, path);
         },
         "a symbolic link"},
        {"a symlink to no file yet", [&] { std::filesystem::create_symlink(theirs, path); }, "a symbolic link"},
        {"a hard link to a file elsewhere",
         [&] {
             their_file();
             std::filesystem::create_hard_link(theirs, path);
         },
         "a file with 2 links"},
        {"a FIFO nobody reads", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "a FIFO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& p : {path, aside, theirs}) std::filesystem::remove(p);
        clear_standard_output();
        c.put();
        const Entry put = entry_at(path), before = entry_at(theirs);
        int reader = -1;  // lets a writer that waits on the FIFO go
        within_bound(
            [&] {
                LogFile file(path, system_open);
                file.write("line 1\n", t0);
                file.write("line 2\n", t0 + 1s);
            },
            [&] { reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK); });
        if (reader >= 0) ::close(reader);
        EXPECT_EQ(entry_at(theirs), before) << "the other file is as it was";
        EXPECT_EQ(entry_at(aside), put) << "moved aside as it was";
        EXPECT_EQ(standard_output(), "log: " + path.string() + " was not used: it is " + c.told +
                                         "; it was moved to " + aside.string() + " and a new file started\n");
        ASSERT_EQ(std::filesystem::symlink_status(path).type(), std::filesystem::file_type::regular);
        EXPECT_EQ(std::filesystem::hard_link_count(path), 1u);
        EXPECT_EQ(texts_of(read_file(path)), (std::vector<std::string>{"line 1", "line 2"}));
    }

    // A FIFO with a reader that takes nothing: nothing goes into it either.
    for (const auto& p : {path, aside}) std::filesystem::remove(p);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    within_bound(
        [&] {
            LogFile file(path, system_open);
            file.write("line 1\n", t0);
        },
        [] {});
    char got[16];
    EXPECT_EQ(::read(reader, got, sizeof got), 0) << "nothing went into the FIFO, and no writer holds it";
    ::close(reader);
    EXPECT_EQ(std::filesystem::symlink_status(aside).type(), std::filesystem::file_type::fifo);
    EXPECT_EQ(texts_of(read_file(path)), std::vector<std::string>{"line 1"});
}

// Where the refused path can't be moved aside, no file is written at all;
// standard output is told once.
TEST_F(LogFileTest, ALinkThatCantBeMovedAsideLeavesTheLinesOnStandardOutputOnly) {
    TempFolder elsewhere;
    const auto theirs = elsewhere.path() / "theirs.txt";
    const auto aside = folder.path() / "pelorin.log.refused";
    std::ofstream(theirs, std::ios::binary) << "their own lines\n";
    std::filesystem::create_symlink(theirs, path);
    std::filesystem::create_directories(aside / "kept");  // no rename replaces a folder that holds something
    {
        LogFile file(path, system_open);
        file.write("line 1\n", t0);
        file.write("line 2\n", t0 + 6min);  // tried again after the pause
    }
    EXPECT_EQ(read_file(theirs), "their own lines\n");
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(standard_output(), "log: can't write " + path.string() +
                                     ": it is a symbolic link, and it can't be moved to " + aside.string() + ": " +
                                     std::generic_category().message(EISDIR) +
                                     "; diagnostics go to standard output only (the file is tried again every 5 "
                                     "minutes)\n");
}

// A rotation opens its new file by the same rules. Here the older file can't be
// replaced, so the file is started over; a link put in the file's place while
// it was open is moved aside, never emptied or written through.
TEST_F(LogFileTest, ARotationOpensItsNewFileByTheSameRules) {
    TempFolder elsewhere;
    const auto theirs = elsewhere.path() / "theirs.txt";
    const auto aside = folder.path() / "pelorin.log.refused";
    struct Case {
        const char* what;
        std::function<void()> put;
        std::string told;
        std::filesystem::file_type moved;  // what is found aside
    };
    const Case cases[] = {
        {"a symlink", [&] { std::filesystem::create_symlink(theirs, path); }, "a symbolic link",
         std::filesystem::file_type::symlink},
        {"a hard link", [&] { std::filesystem::create_hard_link(theirs, path); }, "a file with 2 links",
         std::filesystem::file_type::regular},
    };
    const std::string filler(1000, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& p : {path, aside, older}) std::filesystem::remove_all(p);
        clear_standard_output();
        std::ofstream(theirs, std::ios::binary) << "their own lines\n";
        std::filesystem::create_directories(older / "kept");
        LogFile file(path, system_open);
        file.write("opened\n", t0);
        std::filesystem::remove(path);  // the open file stays the writer's
        c.put();
        for (std::size_t i = 0; i * filler.size() < log_file_limit + 10 * filler.size(); ++i)
            file.write("line " + std::to_string(i) + " " + filler + "\n", t0 + 1s);
        const std::string their_lines = read_file(theirs);
        EXPECT_TRUE(their_lines == "their own lines\n")
            << "the other file now holds " << their_lines.size() << " bytes: " << their_lines.substr(0, 200);
        EXPECT_EQ(std::filesystem::symlink_status(aside).type(), c.moved);
        ASSERT_EQ(std::filesystem::symlink_status(path).type(), std::filesystem::file_type::regular);
        EXPECT_EQ(std::filesystem::hard_link_count(path), 1u);
        const auto texts = texts_of(read_file(path));
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front().rfind("log: can't rename " + path.string() + " to " + older.string(), 0), 0u)
            << texts.front();
        EXPECT_EQ(standard_output(), "log: " + path.string() + " was not used: it is " + c.told +
                                         "; it was moved to " + aside.string() + " and a new file started\n");
    }
}

// A batch holds the lines of many calls; each line carries the time of its own
// call, not the time the batch was written (a disk that stalls would move them).
TEST_F(LogFileTest, EachLineCarriesTheTimeOfItsCall) {
    LogFile file(path, system_open);
    const std::string batch = "first\nsecond\nthird a\nthird b\n";
    const LogStamp stamps[] = {{0, t0}, {6, t0 + 7s}, {13, t0 + 65s}};
    file.write(batch, stamps, 3);
    const std::string text = read_file(path);
    for (const auto& [line, at] : {std::pair<std::string, WallClock::time_point>{"first", t0},
                                   {"second", t0 + 7s}, {"third a", t0 + 65s}, {"third b", t0 + 65s}}) {
        SCOPED_TRACE(line);
        EXPECT_NE(text.find(local_time_text(at, true) + " " + line + "\n"), std::string::npos) << text;
    }
}
