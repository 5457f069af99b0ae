// The kept row on its own, its looks at the file played by the test: what a
// look makes of the row, and a look or a caller's read that a save overtakes.
#include "store/kept_row.hpp"
#include "support/stdout_capture.hpp"
#include "support/time_bounds.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;

const SettingsRow row_a{"a", Settings{"a-host", 1}};
const SettingsRow row_b{"b", Settings{"b-host", 2}};

// The file as the kept row's thread sees it: each look waits until the test
// answers it, so the test knows which look it is at.
class ScriptedLooks {
public:
    struct Answer {
        Result<SettingsRow> row;
        bool row_unusable = false;
    };

    Result<SettingsRow> look(bool& row_unusable) {
        std::unique_lock lock(mutex_);
        ++asked_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return answer_ || closed_; });
        if (!answer_) {
            row_unusable = true;  // quietly: nothing said of the file
            return fail("closed");
        }
        Answer a = std::move(*answer_);
        answer_.reset();
        row_unusable = a.row_unusable;
        return std::move(a.row);
    }

    // Waits until look number `n` (from 1) is under way.
    [[nodiscard]] bool asked(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, test_time::slack(10s), [&] { return asked_ >= n; });
    }
    // Answers the look under way, and waits until the thread has taken the
    // answer and begun its next look.
    [[nodiscard]] bool answer(Answer a) {
        int next = 0;
        {
            std::lock_guard lock(mutex_);
            next = asked_ + 1;
            answer_ = std::move(a);
        }
        changed_.notify_all();
        return asked(next);
    }
    // Every look from now on fails at once: the thread can end.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int asked_ = 0;
    std::optional<Answer> answer_;
    bool closed_ = false;
};

// A kept row whose thread looks at the scripted file, with no change notices
// (a look every millisecond). The looks are closed before the thread is stopped.
struct Harness {
    ScriptedLooks looks;
    KeptRow kept{std::nullopt, "jobs.db", 1ms, [this](bool& unusable) { return looks.look(unusable); }};
    ~Harness() { looks.close(); }

    // The caller's answer when the file must not be read: a row is kept.
    Result<SettingsRow> kept_row() {
        return kept.current([]() -> Result<SettingsRow> { return fail("the file was read"); });
    }
};

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace

// The file's row is kept; one that can't be read leaves the row read last in
// use, said to be so since the first failed look (the reason the latest); a
// row that can't be used is forgotten. Each change between readable and not is
// told once.
TEST(KeptRow, EachLookDecidesTheKeptRowAndWhatIsSaidOfTheFile) {
    StdoutCapture out;
    Harness h;
    h.kept.start();
    ASSERT_TRUE(h.looks.asked(1));
    ASSERT_TRUE(h.looks.answer({row_a}));
    EXPECT_EQ(h.kept_row().value().settings, row_a.settings);
    EXPECT_FALSE(h.kept.unreadable());

    const auto locked_at = WallClock::now();
    ASSERT_TRUE(h.looks.answer({fail("database is locked (code 5)")}));
    ASSERT_TRUE(h.kept.unreadable());
    const auto since = h.kept.unreadable()->since;
    EXPECT_EQ(h.kept.unreadable()->reason, "database is locked (code 5)");
    EXPECT_GE(since, locked_at);
    EXPECT_EQ(h.kept_row().value().ip, row_a.ip) << "the row read last stays in use";

    ASSERT_TRUE(h.looks.answer({fail("disk I/O error (code 10)")}));
    ASSERT_TRUE(h.kept.unreadable());
    EXPECT_EQ(h.kept.unreadable()->reason, "disk I/O error (code 10)");
    EXPECT_EQ(h.kept.unreadable()->since, since) << "since the first look that failed";
    EXPECT_EQ(h.kept_row().value().ip, row_a.ip);

    // The file reads, but its row is no use: nothing kept, so callers read the file.
    ASSERT_TRUE(h.looks.answer({fail("settings: not a JSON document"), true}));
    EXPECT_FALSE(h.kept.unreadable());
    EXPECT_EQ(h.kept_row().error().text, "the file was read");

    ASSERT_TRUE(h.looks.answer({fail("database is locked (code 5)")}));
    EXPECT_TRUE(h.kept.unreadable());

    // A save of the store's own is what the file has now.
    h.kept.saved(row_b);
    EXPECT_FALSE(h.kept.unreadable());
    EXPECT_EQ(h.kept_row().value().settings, row_b.settings);

    const std::string told = out.peek();
    EXPECT_EQ(count_of(told, "settings: jobs.db can't be read (database is locked (code 5)); "
                             "the address read last stays in use\n"), 1) << told;
    EXPECT_EQ(count_of(told, "settings: jobs.db can't be read (database is locked (code 5)); no address read yet\n"), 1)
        << told;
    EXPECT_EQ(count_of(told, "can't be read"), 2) << told;
    EXPECT_EQ(count_of(told, "settings: jobs.db reads again\n"), 2) << told;
}

// A look that read the file before a save ends after it: the save stands.
TEST(KeptRow, ALookOvertakenByASaveDoesNotUndoIt) {
    Harness h;
    h.kept.start();
    ASSERT_TRUE(h.looks.asked(1));
    h.kept.saved(row_b);
    ASSERT_TRUE(h.looks.answer({row_a}));  // what the file had when the look read it
    EXPECT_EQ(h.kept_row().value().settings, row_b.settings);

    // Nor does one that failed: the save read well.
    ASSERT_TRUE(h.looks.answer({row_a}));
    h.kept.saved(row_b);
    ASSERT_TRUE(h.looks.answer({fail("database is locked (code 5)")}));
    EXPECT_FALSE(h.kept.unreadable());
    EXPECT_EQ(h.kept_row().value().settings, row_b.settings);

    // The next look, begun after the save, decides.
    ASSERT_TRUE(h.looks.answer({row_a}));
    EXPECT_EQ(h.kept_row().value().settings, row_a.settings);
}

// With nothing kept (no thread here), a caller's read is what the file gives,
// kept for the next caller unless a save came while it read; a failed read is
// not kept.
TEST(KeptRow, ACallersReadIsKeptUnlessASaveOvertookIt) {
    KeptRow kept(std::nullopt, "jobs.db", 1h, [](bool&) -> Result<SettingsRow> { return fail("no thread here"); });
    int reads = 0;
    const auto read_a = [&]() -> Result<SettingsRow> {
        ++reads;
        return row_a;
    };

    EXPECT_EQ(kept.current(read_a).value().ip, row_a.ip);
    EXPECT_EQ(kept.current(read_a).value().ip, row_a.ip);
    EXPECT_EQ(reads, 1) << "the second caller read the file again";

    kept.saved(std::nullopt);  // a row of its own that can't be used
    EXPECT_EQ(kept.current([&]() -> Result<SettingsRow> { ++reads; return fail("database is locked (code 5)"); })
                  .error()
                  .text,
              "database is locked (code 5)");
    EXPECT_EQ(kept.current(read_a).value().ip, row_a.ip);
    EXPECT_EQ(reads, 3) << "a failed read was kept";

    // Overtaken by a save: by one of a usable row, and by one of a row that
    // can't be used, after which the next caller must read the file again.
    kept.saved(std::nullopt);
    const auto overtaken = kept.current([&]() -> Result<SettingsRow> {
        kept.saved(row_b);
        return row_a;  // read before that save
    });
    EXPECT_EQ(overtaken.value().ip, row_a.ip) << "the caller gets what it read";
    EXPECT_EQ(kept.current(read_a).value().ip, row_b.ip) << "the save stands for the next";
    EXPECT_EQ(reads, 3);

    kept.saved(std::nullopt);
    EXPECT_EQ(kept.current([&]() -> Result<SettingsRow> {
                      kept.saved(std::nullopt);
                      return row_a;
                  })
                  .value()
                  .ip,
              row_a.ip);
    EXPECT_EQ(kept.current(read_a).value().ip, row_a.ip);
    EXPECT_EQ(reads, 4) << "a read from before the save was kept";
}

// A caller's read that a look overtakes (nothing kept when the caller began):
// the look's row, which the thread took, is the one kept.
TEST(KeptRow, ACallersReadOvertakenByALookLeavesTheLooksRow) {
    Harness h;
    h.kept.start();
    ASSERT_TRUE(h.looks.asked(1));
    const auto read = h.kept.current([&]() -> Result<SettingsRow> {
        EXPECT_TRUE(h.looks.answer({row_b}));
        return row_a;  // read before that look
    });
    EXPECT_EQ(read.value().ip, row_a.ip);
    EXPECT_EQ(h.kept_row().value().ip, row_b.ip);
}
