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
#include <optional>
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
    // Guards text: the sink's callback appends to it while the test body copies or clears it, and
    // the two may be on different threads.
    std::mutex mutex;
    std::string text;
} captured;

// Swaps the process-wide log sinks for the length of one test and gives it a folder of its own.
// Tests that use LogFile directly need the sinks only for the notices a file in trouble sends to
// standard output.
class LogFileTest : public testing::Test {
protected:
    void SetUp() override {
        // Flushed before the swap, so that lines still waiting from earlier code go to the sink
        // they were meant for and don't turn up in captured.
        log_flush();
        // The callback is noexcept and takes the mutex itself, so nothing may call log_flush while
        // holding captured.mutex. The true stands where TearDown passes
        // platform::stdout_is_read().
        set_log_sink({[](std::string_view b) noexcept {
                          std::lock_guard lock(captured.mutex);
                          captured.text.append(b);
                      },
                      true});
    }
    void TearDown() override {
        log_flush();
        // The file output set by log_to_file is taken away first, as its file lies in the folder
        // that goes with the fixture right after TearDown. The real standard output comes back
        // next.
        set_log_sink({}, LogOutput::file);
        set_log_sink({platform::write_stdout, platform::stdout_is_read()});
        std::lock_guard lock(captured.mutex);
        // captured is a global and outlives the fixture. It is emptied only once the sink is
        // replaced, so nothing can be added after the clearing and the next test starts from "".
        captured.text.clear();
    }
    // Flushes before it locks: the sink needs the same mutex to deliver what is waiting, so a
    // flush under the lock could wait for ever. The text is copied while the lock is held.
    static std::string standard_output() {
        log_flush();
        std::lock_guard lock(captured.mutex);
        return captured.text;
    }

    // Declared before the two paths because members are initialised in order and both initialisers
    // call folder.path().
    TempFolder folder;
    const std::filesystem::path path = folder.path() / "pelorin.log";
    const std::filesystem::path older = folder.path() / "pelorin.log.1";
};

// An evening in winter, some way into a second.
const WallClock::time_point t0 = std::chrono::sys_days{std::chrono::year{2026} / 12 / 17} + 20h + 30min + 5s + 123ms;

// A file that is missing or can't be opened gives "", the same as an empty one, so a test that
// expects "" must check separately that the file is there.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Only text ended by a newline counts as a line: "a\nb" gives just "a". A line cut short at the
// end of a file therefore shows up as missing, not as a shorter line.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        out.push_back(text.substr(at, end - at));
    return out;
}

// What the file puts before a line, up to and including the space. The true asks for the long form
// that texts_of matches, with milliseconds and UTC offset, 31 characters in all.
std::string stamp(WallClock::time_point at) { return local_time_text(at, true) + " "; }

// The date and the space after it take 11 characters, so 8 from there are the clock: "2026-12-17
// 20:30:05" gives "20:30:05". The sums of repeats name their start in this form.
std::string time_of_day(WallClock::time_point at) { return local_time_text(at).substr(11, 8); }

// Counts occurrences that don't overlap, since the search goes on after the whole part. The part
// must not be empty, or the position would never move on.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
    return n;
}

// The lines of a file without their times, each checked to start with one.
std::vector<std::string> texts_of(const std::string& file) {
    // Static, so the pattern is built once and not for each file read. The one group catches what
    // follows the time.
    static const std::regex stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d\d:\d\d (.*)$)");
    std::vector<std::string> out;
    for (const auto& line : split_lines(file)) {
        std::smatch m;
        // An expectation and not an assertion, as gtest's ASSERT macros can't be used in a
        // function that returns a value. A line without a time is reported and the reading goes
        // on.
        EXPECT_TRUE(std::regex_match(line, m, stamped)) << line;
        // After a failed match m has no groups, so the line is kept whole and the caller's
        // comparison shows it too.
        out.push_back(m.size() > 1 ? m[1].str() : line);
    }
    return out;
}

// The opener for tests that want the real file system's behaviour. The test of a full disk passes
// its own opener instead.
constexpr LogFileOpener system_open = platform::open_log_file;

// The system's own open, counted, on a disk that is full while `disk_full` is
// set: appends fail as a full disk's do.
std::atomic<bool> disk_full{false};
// Counts attempts, failed ones included, so an unchanged number shows that the writer didn't even
// try to open the file.
std::atomic<int> opens{0};
// Owns the real handle and passes calls on to it. The flag is looked at on each append, so a file
// that is already open begins to fail, or to work again, without being opened anew.
class FullDisk final : public LogFileHandle {
public:
    explicit FullDisk(std::unique_ptr<LogFileHandle> file) : file_(std::move(file)) {}
    Result<void> append(std::string_view bytes) noexcept override {
        // Fails before anything reaches the real file, so a full disk here never leaves half a
        // line. The reason is the system's own text for ENOSPC, which the test expects in the
        // notice.
        if (disk_full) return fail(std::generic_category().message(ENOSPC));
        return file_->append(bytes);
    }
    std::uintmax_t size() const noexcept override { return file_->size(); }

private:
    std::unique_ptr<LogFileHandle> file_;
};
Result<OpenedLogFile> open_on_a_disk_that_fills(const std::filesystem::path& path, bool start_over) {
    // Counted before the attempt, so an open that fails counts as well.
    ++opens;
    auto opened = platform::open_log_file(path, start_over);
    // The handle is wrapped only when there is one, because FullDisk calls through it without a
    // check. The open itself succeeds even while disk_full is set; the appends are what fail.
    if (opened && opened->file) opened->file = std::make_unique<FullDisk>(std::move(opened->file));
    return opened;
}

const std::string connecting = "Connecting to ws://192.168.1.20:8081/";
const std::string refused = "Connection failed: connect: Connection refused";
// One round of the retry loop. It ends in a newline, so pair + pair is four whole lines in a
// single write.
const std::string pair = connecting + "\n" + refused + "\n";

}  // namespace

TEST_F(LogFileTest, PastTheLimitTheFileBecomesTheOlderOneAndTheNewestLinesStay) {
    // Distinct lines (no repeats), far more than both files hold.
    const std::string filler(180, 'x');
    constexpr int lines = 30000;  // about 6 MB
    {
        // The inner scope closes this writer before the files are read and before a second LogFile
        // opens the same path.
        LogFile file(path, system_open);
        std::string batch;
        for (int i = 0; i < lines; ++i) {
            batch += "line " + std::to_string(i) + " " + filler + "\n";
            // 30000 is a multiple of 50, so the last batch goes out at i = 29999 and no line is
            // left in it. All 50 lines of a batch carry the time of its write.
            if (i % 50 == 49) {
                file.write(batch, t0 + std::chrono::milliseconds(i));
                batch.clear();
            }
        }
    }
    const auto newest = read_file(path), older_lines = read_file(older);
    EXPECT_LE(newest.size(), log_file_limit);
    EXPECT_LE(older_lines.size(), log_file_limit);
    // A stamped line takes at most 31 + 11 + 180 + 1 = 223 bytes. A file rotated only when the
    // next line doesn't fit lacks fewer than that, so 300 leaves some room.
    EXPECT_GT(older_lines.size(), log_file_limit - 300) << "filled before it was rotated";

    // The older file ends where the newer begins; the newest line is last.
    std::vector<std::string> texts = texts_of(older_lines);
    // Only for the failure message: an index below this number points into the older file, one
    // from it on into the newer.
    const std::size_t in_older = texts.size();
    for (auto& t : texts_of(newest)) texts.push_back(t);
    ASSERT_FALSE(texts.empty());
    // Skips "line " and reads the digits up to the next space. The number depends on how much the
    // two files hold, so it is read back and not assumed.
    const int first = std::stoi(texts.front().substr(5));
    EXPECT_GT(first, 0) << "the oldest lines are gone";
    // Numbers that run on without a step show that no line was lost, doubled or split where one
    // file ends and the other begins.
    for (std::size_t i = 0; i < texts.size(); ++i)
        ASSERT_EQ(texts[i], "line " + std::to_string(first + static_cast<int>(i)) + " " + filler)
            << i << " of " << in_older;
    EXPECT_EQ(first + static_cast<int>(texts.size()), lines);
    EXPECT_EQ(split_lines(newest).back(), stamp(t0 + std::chrono::milliseconds(lines - 1)) + texts.back());

    // A later start appends, and what the file held counts toward its limit.
    std::filesystem::remove(older);
    // With the older file gone, its return marks the moment of the next rotation, which is what
    // the loop below waits for.
    LogFile again(path, system_open);
    const std::string filler_again(1000, 'y');
    std::string line;
    // The cap of 5000 lines, over 5 MB of text, ends the loop if no rotation comes; the assertion
    // after it then fails the test.
    for (int added = 0; !std::filesystem::exists(older) && added < 5000; ++added) {
        line = "again " + std::to_string(added) + " " + filler_again;  // distinct: no repeats to sum up
        again.write(line + "\n", t0 + 1h);
    }
    ASSERT_TRUE(std::filesystem::exists(older));
    const std::string rotated = read_file(older);
    // The file from the first run is still whole at the start of the rotated one, so the second
    // writer appended to it and didn't start over.
    EXPECT_EQ(rotated.substr(0, newest.size()), newest);
    EXPECT_LE(rotated.size(), log_file_limit);
    // line still holds the last text written, the one that brought the rotation on. With its stamp
    // and newline (the 1) it would have gone past the limit, so the file was not rotated too soon.
    EXPECT_GT(rotated.size() + stamp(t0).size() + line.size() + 1, log_file_limit)
        << "rotated when it was full, not later";
    // The line that didn't fit goes into the new file, and only there.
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
        // Attempt i comes at second 1 + i. The first is the pattern, written out in full; attempts
        // 1 to 3599 are its repeats.
        const auto at = t0 + std::chrono::seconds(1 + i);
        if (i % 2) {
            file.write(pair, at);
        } else {
            file.write(connecting + "\n", at);
            // For even i the second line comes 5 ms after the first, in a write of its own. A pair
            // must be recognised across writes as well as within one.
            file.write(refused + "\n", at + 5ms);
        }
    }
    const auto back = t0 + std::chrono::seconds(1 + attempts);
    file.write(connecting + "\n", back);
    file.write("Successfully connected\n", back + 20ms);

    EXPECT_FALSE(std::filesystem::exists(older));
    const std::string text = read_file(path);
    // By the same rule the 3599 repeats make 59 sums of 61, each a line of 88 bytes, or about 5
    // KB, where 3600 pairs written out would take hundreds.
    EXPECT_LT(text.size(), 8u * 1024) << "an hour of retries, summed up";
    const auto lines = split_lines(text);
    const auto texts = texts_of(text);
    // Makes the fixed indexes below valid: five start-up lines, the first pair, at least one sum,
    // and the last two lines.
    ASSERT_GE(texts.size(), start.size() + 4);
    for (std::size_t i = 0; i < start.size(); ++i) EXPECT_EQ(lines[i], stamp(t0) + start[i]);
    EXPECT_EQ(lines[5], stamp(t0 + 1s) + connecting);
    EXPECT_EQ(lines[6], stamp(t0 + 1s + 5ms) + refused);

    // The first sum: the pairs from 2 s to 62 s, told at 62 s.
    EXPECT_EQ(lines[7], stamp(t0 + 62s) + "log: the last 2 lines came again 61 times since " + time_of_day(t0 + 2s));
    static const std::regex summary(R"(log: the last 2 lines came again (\d+) times since (\d\d:\d\d:\d\d))");
    int counted = 0, sums = 0;
    // Everything between the first pair and the last two lines must be a sum. Adding 2 to i, and
    // not taking 2 from the size, keeps the unsigned arithmetic from wrapping.
    for (std::size_t i = 7; i + 2 < texts.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(texts[i], m, summary)) << texts[i];
        const int n = std::stoi(m[1]);
        EXPECT_LE(n, 61) << "at most a minute in one sum";
        counted += n;
        ++sums;
    }
    // The first pair stands in the file itself, so the sums must add up to one less than the
    // attempts. A higher total would mean overlapping sums, a lower one lost repeats.
    EXPECT_EQ(counted, attempts - 1) << "every repeat counted once";
    EXPECT_LE(sums, 60);
    // This line might have begun another repeat and is known not to only when "Successfully
    // connected" follows. It must still come out, ahead of the line that settled it.
    EXPECT_EQ(texts[texts.size() - 2], connecting);
    EXPECT_EQ(lines.back(), stamp(back + 20ms) + "Successfully connected");
}

TEST_F(LogFileTest, WhatBreaksThePatternComesAfterTheCountSoFar) {
    struct Case {
        const char* what;
        std::vector<std::string> after;     // lines given one a write, a second apart, after three repeats
        std::vector<std::string> expected;  // the file's last lines, without their times
    };
    // The pair is written at 1, 2, 3 and 4 s. The first is the pattern, so the repeats are those
    // at 2, 3 and 4 s: three times, since 2 s.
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
        // Each case needs a file of its own, as LogFile appends to what it finds and the lines of
        // the case before would come first.
        std::filesystem::remove(path);
        LogFile file(path, system_open);
        file.write("cwd: /root\n", t0);
        for (int i = 0; i < 4; ++i) file.write(pair, t0 + std::chrono::seconds(1 + i));
        auto at = t0 + 5s;
        for (const auto& line : c.after) {
            file.write(line + "\n", at);
            at += 1s;
        }
        // The file is read while its writer is still open, so each write must have reached it by
        // the time it returned.
        const auto lines = split_lines(read_file(path));
        const auto texts = texts_of(read_file(path));
        ASSERT_GE(texts.size(), c.expected.size());
        // Compares only the tail, as the "cwd" line and the first pair come before it in every
        // case. The cast gives the signed type that iterator arithmetic takes.
        EXPECT_EQ(std::vector<std::string>(texts.end() - static_cast<long>(c.expected.size()), texts.end()),
                  c.expected);
        // The sum is told at the last repeat's time, each line at its own.
        const auto at_sum = std::find(lines.begin(), lines.end(), stamp(t0 + 4s) + sum);
        ASSERT_NE(at_sum, lines.end());
        // The lines in after start at 5 s and are a second apart, so the last of n comes at 4 + n:
        // with two lines, at 6 s.
        EXPECT_EQ(lines.back(), stamp(t0 + std::chrono::seconds(4 + c.after.size())) + c.after.back());
    }

    // One repeat, and one line repeated on its own.
    std::filesystem::remove(path);
    LogFile file(path, system_open);
    // Two pairs and the line that breaks the pattern in a single write: the sum must come out
    // between lines of the same batch, and a single repeat reads "once".
    file.write(pair + pair + "exiting.\n", t0);
    // A line that follows itself makes a pair of two equal lines. The first two are written, the
    // third and fourth are one repeat, and the fifth is held as a possible start of another until
    // "all joined." comes; then the sum and the held line are written.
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
        // Both get the log's path: spoil makes it impossible to write, mend undoes that. The
        // folder makes the open fail, while the full disk lets it succeed and fails the append.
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
        // The case before leaves a written file here, and a folder can't be made where a file
        // stands.
        std::filesystem::remove_all(path);
        c.spoil(path);
        LogFile file(path, open_on_a_disk_that_fills);
        // The first write fails and starts the pause; the other nine fall within it, and their
        // lines are lost without the file being tried.
        for (int i = 0; i < 10; ++i) file.write("line " + std::to_string(i) + "\n", t0 + std::chrono::seconds(i));
        // Six minutes is past the five of the pause. This second failure starts a new pause, to 11
        // minutes, and must not bring a second notice.
        file.write("tried again\n", t0 + 6min);  // and failed again
        const std::string notice =
            "log: can't write " + path.string() + ": " + std::generic_category().message(c.error) +
            "; diagnostics go to standard output only (the file is tried again every 5 minutes)\n";
        EXPECT_EQ(standard_output(), notice) << "told once";

        // Once it can be written, it says what it missed.
        c.mend(path);
        const int tried = opens;
        // At 10 minutes the file could be written again, but the pause runs to 11, so this line is
        // lost too. That makes 10 + 1 + 1 = 12 lines, the number the note gives.
        file.write("within the pause\n", t0 + 6min + 4min);
        EXPECT_EQ(opens, tried) << "not tried again before the pause is over";
        file.write("back\n", t0 + 12min);
        // The note comes before the line that found the file working, and counts from the first
        // failure at t0, not from the second.
        EXPECT_EQ(texts_of(read_file(path)),
                  (std::vector<std::string>{"log: 12 lines were left out of this file since " + local_time_text(t0) +
                                                " (" + std::generic_category().message(c.error) + ")",
                                            "back"}));
        // That the file works again is told in the file alone; standard output still has its one
        // notice.
        EXPECT_EQ(standard_output(), notice);
    }
}

TEST_F(LogFileTest, TheLoggersFileSinkStampsItsLinesAndABrokenFileHoldsUpNothing) {
    log_to_file(path, system_open);
    log_line("cwd: /root");
    // The two texts go to different places: the first to standard output, the second, which gives
    // only the size, to the log file.
    log_private_line("data: {\"password\":\"x\"}", "data: (16 bytes, not kept in the log file)");
    // The 8 bytes are what is put around the data: "ack: " is 5, the opening b and quote 2, the
    // closing quote 1. The whole line then comes to exactly log_line_limit.
    const std::size_t answer = log_line_limit - 8;  // whole on standard output
    log_bytes("ack: ", std::string(answer, 'a'));
    ASSERT_TRUE(log_flush(10s));
    const auto texts = texts_of(read_file(path));
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "cwd: /root");
    EXPECT_EQ(texts[1], "data: (16 bytes, not kept in the log file)");
    // The file has a shorter limit for a line. The 7 characters before the data count toward it,
    // so limit - 7 bytes of data stay. The number left out counts data only, without the closing
    // quote.
    EXPECT_EQ(texts[2], "ack: b\"" + std::string(log_file_line_limit - 7, 'a') + " [log: " +
                            std::to_string(answer - (log_file_line_limit - 7)) + " more bytes left out of the file]");
    const std::string out = standard_output();
    EXPECT_EQ(out, "cwd: /root\ndata: {\"password\":\"x\"}\nack: b\"" + std::string(answer, 'a') + "\"\n")
        << out.substr(0, 80);

    // A folder in the file's place: the lines go on to standard output, with one notice.
    const auto broken = folder.path() / "broken" / "pelorin.log";
    // Makes the log's own path a folder, not just the folder around it, so opening it as a file
    // fails.
    std::filesystem::create_directories(broken);
    log_to_file(broken, system_open);
    for (int i = 0; i < 200; ++i) log_line("after " + std::to_string(i));
    ASSERT_TRUE(log_flush(10s)) << "the file's writer is not held up";
    // A second round after the flush shows that the writer goes on taking lines once the file has
    // failed and the notice is out.
    for (int i = 0; i < 200; ++i) log_line("later " + std::to_string(i));
    ASSERT_TRUE(log_flush(10s));
    const std::string after = standard_output();
    EXPECT_EQ(count_of(after, "log: can't write " + broken.string() + ": "), 1u);
    // The newline in front ties the match to the start of a line. The first of these lines has one
    // before it as well, as "ack: " was already written.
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
    // symlink_status looks at the link itself and reports a path with nothing there as not_found,
    // without throwing. Two such entries are equal, so a file created through a dangling link
    // shows as a difference.
    Entry e{std::filesystem::symlink_status(path).type(), {}};
    // Only a regular file is read: opening a FIFO could block the test, and reading a link would
    // give the bytes of what it points to.
    if (e.type == std::filesystem::file_type::regular) e.bytes = read_file(path);
    return e;
}

// Runs `writes` on a thread of its own and waits for it within a bound; a
// writer held up fails the case, and `release` lets it go so that the test ends.
void within_bound(const std::function<void()>& writes, const std::function<void()>& release) {
    // The writer needs a thread of its own because one stuck in a system call can't be stopped
    // from outside. The failure is noted first, then release unblocks it.
    auto done = std::async(std::launch::async, writes);
    if (done.wait_for(test_time::slack(5s)) != std::future_status::ready) {
        ADD_FAILURE() << "the writer is held up";
        release();
    }
    // Waits for the thread in either case, so the locals that writes refers to outlive it, and
    // passes on an exception thrown there. Without release a stuck writer would hold the test
    // here.
    done.get();
}

// Flushes first, as standard_output does, so that no line of the case before arrives after the
// clearing.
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
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before a link to it is made.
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
        // Removing a symlink takes the link and not its target, so theirs is listed on its own.
        for (const auto& p : {path, aside, theirs}) std::filesystem::remove(p);
        clear_standard_output();
        c.put();
        // For the link to no file yet, before is not_found, and theirs must still be missing after
        // the run. For the hard link, put also holds the bytes, which must be found unchanged in
        // aside.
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
        // A count of 1 shows that the path holds a new file and no longer the one shared with
        // theirs.
        EXPECT_EQ(std::filesystem::hard_link_count(path), 1u);
        EXPECT_EQ(texts_of(read_file(path)), (std::vector<std::string>{"line 1", "line 2"}));
    }

    // A FIFO with a reader that takes nothing: nothing goes into it either.
    for (const auto& p : {path, aside}) std::filesystem::remove(p);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // With a reader there, opening the FIFO for writing would succeed at once. Only the writer's
    // look at what stands at the path keeps the lines out.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    within_bound(
        [&] {
            LogFile file(path, system_open);
            file.write("line 1\n", t0);
        },
        [] {});
    char got[16];
    // The descriptor still refers to the same FIFO after its move. A read of 0 means no bytes and
    // no open writer: with a writer but no data, a read that doesn't block gives -1, and with
    // data, the number of bytes.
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
        // Past the pause, so the move aside is tried and fails a second time; the one notice
        // checked below covers both.
        file.write("line 2\n", t0 + 6min);  // tried again after the pause
    }
    EXPECT_EQ(read_file(theirs), "their own lines\n");
    // The refused link stays where it was: a failed move must neither delete it nor replace it
    // with a file.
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
        // A hard link is a regular file like any other, so only the symlink can be told by its
        // type once it is aside.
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
        // A folder that holds something can't be replaced by a rename, so the rotation has to
        // start the file over at its own path, where the link will be.
        std::filesystem::create_directories(older / "kept");
        LogFile file(path, system_open);
        file.write("opened\n", t0);
        // Removing the name leaves the open file in place, so writes go on into a file with no
        // name. What is put at the path next is met only when the rotation opens it.
        std::filesystem::remove(path);  // the open file stays the writer's
        c.put();
        // Writes ten lines more than the limit divided by the filler's 1000 bytes, so the limit is
        // passed, the more so as stamps and numbers are not counted in.
        for (std::size_t i = 0; i * filler.size() < log_file_limit + 10 * filler.size(); ++i)
            file.write("line " + std::to_string(i) + " " + filler + "\n", t0 + 1s);
        const std::string their_lines = read_file(theirs);
        // A plain comparison and not EXPECT_EQ, which would print the whole file on a failure; the
        // message shows the size and the first 200 bytes.
        EXPECT_TRUE(their_lines == "their own lines\n")
            << "the other file now holds " << their_lines.size() << " bytes: " << their_lines.substr(0, 200);
        EXPECT_EQ(std::filesystem::symlink_status(aside).type(), c.moved);
        ASSERT_EQ(std::filesystem::symlink_status(path).type(), std::filesystem::file_type::regular);
        EXPECT_EQ(std::filesystem::hard_link_count(path), 1u);
        const auto texts = texts_of(read_file(path));
        ASSERT_FALSE(texts.empty());
        // rfind with position 0 can match only at the start, so 0 means that the first line begins
        // with this text. What follows it, the system's reason, is left unchecked.
        EXPECT_EQ(texts.front().rfind("log: can't rename " + path.string() + " to " + older.string(), 0), 0u)
            << texts.front();
        // The failed rename is told in the new file and not here, so the link's notice is all that
        // standard output gets.
        EXPECT_EQ(standard_output(), "log: " + path.string() + " was not used: it is " + c.told +
                                         "; it was moved to " + aside.string() + " and a new file started\n");
    }
}

// A batch holds the lines of many calls; each line carries the time of its own
// call, not the time the batch was written (a disk that stalls would move them).
TEST_F(LogFileTest, EachLineCarriesTheTimeOfItsCall) {
    LogFile file(path, system_open);
    const std::string batch = "first\nsecond\nthird a\nthird b\n";
    // Each stamp gives the offset in the batch where a call's lines begin, and its time. "first\n"
    // is 6 bytes and "second\n" 7, hence 0, 6 and 13. The last call wrote two lines, and both take
    // its time.
    const LogStamp stamps[] = {{0, t0}, {6, t0 + 7s}, {13, t0 + 65s}};
    file.write(batch, stamps, 3);
    const std::string text = read_file(path);
    for (const auto& [line, at] : {std::pair<std::string, WallClock::time_point>{"first", t0},
                                   {"second", t0 + 7s}, {"third a", t0 + 65s}, {"third b", t0 + 65s}}) {
        SCOPED_TRACE(line);
        // Looks for time, text and newline together, so a line under another call's time isn't
        // found.
        EXPECT_NE(text.find(local_time_text(at, true) + " " + line + "\n"), std::string::npos) << text;
    }
}

// The parts of the file's rules, each on its own.

TEST(RepeatFold, ThePairIsCountedAndSummedUpAtMostOnceAMinuteAndBeforeWhatBreaksIt) {
    const std::string a = connecting, b = refused;
    struct Step {
        std::string line;  // "" forgets what came before (a gap in the file)
        int at;            // seconds after t0
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        // The order is checked as well as the times: a sum carries the time of the last repeat it
        // counts, and a held line keeps its own time although it is written later.
        std::vector<std::pair<std::string, int>> written;  // and the second each carries
        bool holding;                                      // a line held at the end
    };
    const auto sum = [](const std::string& times, int since) {
        return "log: the last 2 lines came again " + times + " since " + time_of_day(t0 + std::chrono::seconds(since));
    };
    std::vector<Step> minute_and_more;
    std::vector<std::pair<std::string, int>> minute_written = {{a, 0}, {b, 1}};
    // 41 pairs, the first line at second 2i and the second at 2i + 1. Pair 0 is the pattern, pairs
    // 1 to 40 are the repeats.
    for (int i = 0; i <= 40; ++i) {
        minute_and_more.push_back({a, 2 * i});
        minute_and_more.push_back({b, 2 * i + 1});
    }
    minute_and_more.push_back({"Successfully connected", 82});
    // Counted from the first repeat (2 s); summed up at the first B a minute later.
    minute_written.push_back({sum("31 times", 2), 63});
    // The count starts afresh with pair 32 at 64 s. Pairs 32 to 40 make 9, and the line at 82 s
    // brings the sum out with the time of the last of them, 81 s.
    minute_written.push_back({sum("9 times", 64), 81});
    minute_written.push_back({"Successfully connected", 82});
    const Case cases[] = {
        {"repeats, then another line", {{a, 0}, {b, 1}, {a, 2}, {b, 3}, {a, 4}, {b, 5}, {"exiting.", 6}},
         {{a, 0}, {b, 1}, {sum("2 times", 2), 5}, {"exiting.", 6}}, false},
        {"a held line that is no repeat comes after the sum", {{a, 0}, {b, 1}, {a, 2}, {b, 3}, {a, 4}, {"x", 5}},
         {{a, 0}, {b, 1}, {sum("once", 2), 3}, {a, 4}, {"x", 5}}, false},
        {"the held line waits for the next", {{a, 0}, {b, 1}, {a, 2}}, {{a, 0}, {b, 1}}, true},
        {"one line again and again", {{a, 0}, {a, 1}, {a, 2}, {a, 3}, {b, 4}},
         {{a, 0}, {a, 1}, {sum("once", 2), 3}, {b, 4}}, false},
        {"a third line is no pair", {{a, 0}, {b, 1}, {"c", 2}, {a, 3}, {b, 4}},
         {{a, 0}, {b, 1}, {"c", 2}, {a, 3}, {b, 4}}, false},
        {"a minute and more of repeats", minute_and_more, minute_written, false},
        {"a gap forgets the pair", {{a, 0}, {b, 1}, {"", 2}, {a, 2}, {b, 3}, {a, 4}},
         {{a, 0}, {b, 1}, {a, 2}, {b, 3}}, true},
        {"a gap drops the held line and the repeats not summed up",
         {{a, 0}, {b, 1}, {a, 2}, {b, 3}, {a, 4}, {"", 5}, {b, 5}, {"y", 6}}, {{a, 0}, {b, 1}, {b, 5}, {"y", 6}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RepeatFold fold;
        std::vector<RepeatFold::Line> got;
        for (const auto& step : c.steps) {
            // A reset writes nothing: a held line and repeats not yet summed up are dropped, and
            // the next line starts with no pair to match.
            if (step.line.empty())
                fold.reset();
            else
                fold.take(step.line, t0 + std::chrono::seconds(step.at), got);
        }
        std::vector<RepeatFold::Line> expected;
        for (const auto& [text, at] : c.written) expected.push_back({text, t0 + std::chrono::seconds(at)});
        EXPECT_EQ(got, expected);
        // Lines still held aren't in got, so this tells a line that is waiting from one that was
        // lost.
        EXPECT_EQ(fold.holding(), c.holding);
    }
}

// Plays the order of calls a writer makes: failed or lost while the file can't be written,
// reopened to fetch the note, and flushed once the batch with that note is in the file. Until
// flushed, the count must be kept.
TEST(LogGap, WhatTheFileMissedIsToldInItOnceItCanBeWrittenAgain) {
    struct Step {
        enum { fail, lose, reopen, flush } op;
        // The other steps leave this at 0, as lost, reopened and flushed take no time.
        int at = 0;                   // minutes after t0, for a failure
        std::uint64_t lines = 0;      // lost with it, or on their own
        std::string why = {};
        // Set only for the first failure of each case. The one at minute 20 leaves it false
        // although the file had worked in between, so a gap asks for standard output just once.
        bool told = false;            // a failure that standard output is to be told of
        // Left empty for a reopening that has nothing to tell.
        std::optional<int> since = {};  // a reopening's note: lines left out since that minute ...
        std::uint64_t count = 0;      // ... this many
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        // Lines not yet known to be told in the file. The third case ends at 4 because its last
        // note was fetched but never flushed; the others end in a flush and at 0.
        std::uint64_t left_out;  // at the end
    };
    const Case cases[] = {
        {"a failure, lines lost meanwhile, a second failure",
         {{Step::fail, 0, 2, "No space left on device", true},
          {Step::lose, 0, 3},
          {Step::fail, 5, 1, "Permission denied"},
          {Step::reopen, 0, 0, "Permission denied", false, 0, 6},
          {Step::flush}},
         0},
        {"the note's own batch fails: told again later, with the lines after it",
         {{Step::fail, 0, 1, "No space left on device", true},
          {Step::reopen, 0, 0, "No space left on device", false, 0, 1},
          {Step::fail, 6, 2, "Input/output error"},
          {Step::reopen, 0, 0, "Input/output error", false, 0, 3},
          {Step::flush}},
         0},
        {"after a gap told in the file, the next starts its own",
         {{Step::fail, 0, 1, "No space left on device", true},
          {Step::reopen, 0, 0, "No space left on device", false, 0, 1},
          {Step::flush},
          {Step::fail, 20, 4, "Input/output error"},
          {Step::reopen, 0, 0, "Input/output error", false, 20, 4}},
         4},
        {"no note without a failure", {{Step::reopen}, {Step::flush}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogGap gap;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& s = c.steps[i];
            const auto at = t0 + std::chrono::minutes(s.at);
            switch (s.op) {
                case Step::fail:
                    // Each failure adds its lines and replaces the reason, while the start of the
                    // gap stays. In the first case 2 + 3 + 1 = 6 lines are told since minute 0,
                    // with the second failure's reason.
                    EXPECT_EQ(gap.failed(s.why, at, s.lines), s.told);
                    EXPECT_TRUE(gap.broken());
                    // The pause runs from the latest failure and leaves out its end: a millisecond
                    // before retry_after the file is not tried, at retry_after it is.
                    EXPECT_TRUE(gap.paused(at + log_file_retry_after - 1ms));
                    EXPECT_FALSE(gap.paused(at + log_file_retry_after));
                    break;
                case Step::lose: gap.lost(s.lines); break;
                case Step::reopen: {
                    const auto note = gap.reopened();
                    if (!s.since) {
                        EXPECT_EQ(note, std::nullopt);
                        break;
                    }
                    EXPECT_EQ(note, "log: " + std::to_string(s.count) + " lines were left out of this file since " +
                                        local_time_text(t0 + std::chrono::minutes(*s.since)) + " (" + s.why + ")");
                    EXPECT_FALSE(gap.broken());
                    // Asking again gives no note, yet the count stays until the flush. In the
                    // second case a failure after the note adds 2 to the 1 already told, and the
                    // next note says 3 since minute 0.
                    EXPECT_EQ(gap.reopened(), std::nullopt) << "told once";
                    break;
                }
                case Step::flush: gap.flushed(); break;
            }
        }
        EXPECT_EQ(gap.left_out(), c.left_out);
    }
}

// The file's own open and rotation, without the lines that go through them.
TEST_F(LogFileTest, TheFileOfItsOwnOpensAppendsAndRotatesByItsRules) {
    const auto aside = folder.path() / "pelorin.log.refused";
    TempFolder elsewhere;
    const auto theirs = elsewhere.path() / "theirs.txt";
    struct Case {
        const char* what;
        std::function<void()> before;  // what stands at the path and beside it
        std::string opened_with;   // what the file then holds
        std::string rotate_note;   // "" for a plain rename
        std::string older_after;   // what pelorin.log.1 holds after a rename
        std::string told;          // on standard output
    };
    const std::string moved = "log: " + path.string() + " was not used: it is a symbolic link; it was moved to " +
                              aside.string() + " and a new file started\n";
    // Only the start of the note, as the bracket is followed by the system's reason.
    const std::string cant_rename = "log: can't rename " + path.string() + " to " + older.string() + " (";
    const Case cases[] = {
        {"a new file", [] {}, "", "", "abc", ""},
        {"a file that holds lines: appended to, its size counted",
         [&] { std::ofstream(path, std::ios::binary) << "kept\n"; }, "kept\n", "", "kept\nabc", ""},
        {"an older file: replaced",
         [&] { std::ofstream(older, std::ios::binary) << "oldest\n"; }, "", "", "abc", ""},
        {"an older name that can't be replaced: started over",
         [&] { std::filesystem::create_directories(older / "kept"); }, "", cant_rename, "", ""},
        {"a link at the path: moved aside first",
         [&] { std::filesystem::create_symlink(theirs, path); }, "", "", "abc", moved},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& p : {path, older, aside, theirs}) std::filesystem::remove_all(p);
        clear_standard_output();
        c.before();
        OwnLogFile file(path, system_open);
        // Constructing the object opens nothing; what stands at the path is met only in open.
        EXPECT_FALSE(file.is_open());
        ASSERT_TRUE(file.open(false));
        EXPECT_EQ(read_file(path), c.opened_with);
        // The size starts from what the file already holds: 5 bytes for "kept\n", then 8 once
        // "abc" is added. Counted from 0, such a file would outgrow its limit.
        EXPECT_EQ(file.size(), c.opened_with.size());
        ASSERT_TRUE(file.append("abc"));
        EXPECT_EQ(file.size(), c.opened_with.size() + 3);
        const auto rotated = file.rotate();
        ASSERT_TRUE(rotated) << rotated.error().text;
        // With no note expected this compares two empty strings and proves nothing, so the next
        // line checks that the note is empty exactly when it should be.
        EXPECT_EQ(rotated->substr(0, c.rotate_note.size()), c.rotate_note);
        EXPECT_EQ(rotated->empty(), c.rotate_note.empty()) << *rotated;
        if (c.rotate_note.empty()) {
            EXPECT_EQ(read_file(older), c.older_after);
        } else {
            // The older name keeps its folder, and "abc" is gone with the old contents: starting
            // over keeps the log bounded at the cost of its lines.
            EXPECT_TRUE(std::filesystem::is_directory(older)) << "left as it was";
        }
        ASSERT_TRUE(file.is_open());
        EXPECT_EQ(file.size(), 0u);
        EXPECT_EQ(read_file(path), "") << "the new file starts empty";
        ASSERT_EQ(std::filesystem::symlink_status(path).type(), std::filesystem::file_type::regular);
        // No case creates this file itself, so if it is there it was written through the link.
        EXPECT_FALSE(std::filesystem::exists(theirs)) << "nothing written through a link";
        EXPECT_EQ(standard_output(), c.told);
    }

    // What can't be opened says why; a closed file takes nothing.
    std::filesystem::remove_all(path);
    std::filesystem::create_directory(path);
    OwnLogFile file(path, system_open);
    const auto opened = file.open(false);
    // An assertion, because the next line takes the error, which is there only when the open
    // failed.
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text, std::generic_category().message(EISDIR));
    EXPECT_FALSE(file.is_open());
    // After a failed open there is no handle to write to, and append must report that as a
    // failure.
    EXPECT_FALSE(file.append("abc"));
}
