// The store against what other hands do to its file while the program runs:
// another program's write lock held for long, the table dropped, the file or
// its whole folder removed.
#include "store/settings.hpp"
#include "support/temp_folder.hpp"
#include "support/time_bounds.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The store's own wait for a lock: a read that took this long waited on one.
constexpr auto busy_timeout = 5s;

// Another program's connection to the file. It waits for the store's own
// reads (its checker may be inside one) as a database tool does.
class OtherProgram {
public:
    explicit OtherProgram(const std::filesystem::path& db) {
        EXPECT_EQ(sqlite3_open(db.c_str(), &db_), SQLITE_OK);
        sqlite3_busy_timeout(db_, 5000);
    }
    ~OtherProgram() { sqlite3_close(db_); }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    void run(const std::string& sql) {
        char* error = nullptr;
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
        const std::string message = error ? error : "";
        sqlite3_free(error);
        ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << message;
    }
    // The settings text of the row in force, or "" without one.
    std::string newest() {
        sqlite3_stmt* st = nullptr;
        std::string text;
        if (sqlite3_prepare_v2(db_, "select settings from settings order by id desc limit 1", -1, &st, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        return text;
    }

private:
    sqlite3* db_ = nullptr;
};

template <class F>
bool within(Clock::duration limit, F holds) {
    const auto end = Clock::now() + limit;
    while (!holds()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

bool reads(SettingsStore& store, const Settings& settings) {
    auto row = store.current_settings();
    return row && row->settings == settings;
}

}  // namespace

// A lock held past the busy timeout (a database browser left with unsaved
// changes): the row read last stays in use, said to be so, and no read waits
// for the lock; once the lock is gone the file's row is read again.
TEST(KeptRowUnderALock, StaysInUseWithoutWaitingAndSaysWhyUntilTheFileReadsAgain) {
    TempFolder home;
    SettingsStore store(home.db());
    ASSERT_TRUE(store.insert_settings("a", Settings{"kept", 1}));
    store.keep_current(50ms);
    ASSERT_TRUE(reads(store, Settings{"kept", 1}));
    EXPECT_FALSE(store.file_unreadable());

    OtherProgram other(home.db());
    const auto locked_at = WallClock::now();
    other.run(R"(BEGIN EXCLUSIVE; INSERT INTO settings (ip, settings) VALUES ('other', '{"bot_host":"held","bot_port":2}'))");
    // The insert's journal is a change the checker looks at; its look meets the lock.
    ASSERT_TRUE(within(busy_timeout + test_time::slack(10s), [&] { return store.file_unreadable().has_value(); }))
        << "the check never met the lock";

    const auto before = Clock::now();
    for (int i = 0; i < 3; ++i) {
        auto row = store.current_settings();
        ASSERT_TRUE(row) << row.error().text;
        EXPECT_EQ(row->ip, "a");
        EXPECT_EQ(row->settings, (Settings{"kept", 1}));
    }
    EXPECT_LT(Clock::now() - before, busy_timeout) << "a read waited for the lock";
    const auto unreadable = store.file_unreadable();
    ASSERT_TRUE(unreadable);
    EXPECT_NE(unreadable->reason.find("database is locked"), std::string::npos) << unreadable->reason;
    EXPECT_GE(unreadable->since, locked_at);
    EXPECT_LE(unreadable->since, WallClock::now());

    other.run("COMMIT");
    EXPECT_TRUE(within(test_time::slack(10s), [&] {
        return reads(store, Settings{"held", 2}) && !store.file_unreadable();
    })) << "the file's row after the lock";
}

// With nothing read yet (the file locked before the first look), a read
// fails after a brief wait with the lock's reason rather than wait out the
// busy timeout; it reads as soon as the lock is gone.
TEST(KeptRowUnderALock, NothingReadYetFailsAtOnceAndReadsOnceTheLockIsGone) {
    TempFolder home;
    SettingsStore store(home.db());
    ASSERT_TRUE(store.insert_settings("a", Settings{"stored", 1}));
    OtherProgram other(home.db());
    other.run("BEGIN EXCLUSIVE");  // before keep_current: no checker yet
    store.keep_current(50ms);

    const auto before = Clock::now();
    auto row = store.current_settings();
    EXPECT_LT(Clock::now() - before, busy_timeout) << "a read waited for the lock";
    ASSERT_FALSE(row);
    EXPECT_NE(row.error().text.find("database is locked"), std::string::npos) << row.error().text;

    other.run("ROLLBACK");
    EXPECT_TRUE(within(test_time::slack(10s), [&] { return reads(store, Settings{"stored", 1}); }));
}

// A lock held briefly while nothing is read yet (the store's own check writing
// the default row of a first start, as the link's first attempt reads) is
// waited out: the read gets the row, not "database is locked".
TEST(KeptRowUnderALock, NothingReadYetWaitsOutABriefLock) {
    TempFolder home;
    SettingsStore store(home.db());
    ASSERT_TRUE(store.insert_settings("a", Settings{"stored", 1}));
    OtherProgram other(home.db());
    other.run("BEGIN EXCLUSIVE");
    store.keep_current(50ms);

    // A tenth of the caller's wait: a commit that long is one of this program's own.
    std::thread commit([&] {
        std::this_thread::sleep_for(settings_caller_wait / 10);
        other.run("ROLLBACK");
    });
    auto row = store.current_settings();
    commit.join();
    ASSERT_TRUE(row) << row.error().text;
    EXPECT_EQ(row->settings, (Settings{"stored", 1}));
}

// The table dropped, the file deleted, the data folder removed: the table (and
// the file and folder) are made again as a fresh start makes them, with the
// default row, and the next save is stored and read, whether the store keeps
// its row (the program) or reads the file every time.
TEST(StoreRepair, WhatWasRemovedIsMadeAgainAndTheNextSaveWorks) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& db)> damage;
    };
    const Case cases[] = {
        {"the table dropped", [](const std::filesystem::path& db) { OtherProgram(db).run("DROP TABLE settings"); }},
        {"the file deleted", [](const std::filesystem::path& db) { std::filesystem::remove(db); }},
        {"the data folder removed", [](const std::filesystem::path& db) { std::filesystem::remove_all(db.parent_path()); }},
    };
    for (const bool keeping : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (keeping ? ", row kept" : ", read every time"));
            TempFolder home;
            SettingsStore store(home.db());
            ASSERT_TRUE(store.create_settings_table());
            ASSERT_TRUE(store.insert_settings("a", Settings{"before", 1}));
            if (keeping) store.keep_current(50ms);
            ASSERT_TRUE(reads(store, Settings{"before", 1}));

            c.damage(home.db());
            // The program reads on its own (the checker, the link's attempts);
            // here the test's reads stand in for them.
            EXPECT_TRUE(within(test_time::slack(10s), [&] { return reads(store, Settings{}); }))
                << "no default row after the repair";
            EXPECT_TRUE(std::filesystem::is_regular_file(home.db()));
            EXPECT_EQ(OtherProgram(home.db()).newest(), settings_to_json(Settings{}));

            auto saved = store.insert_settings("b", Settings{"after", 2});
            ASSERT_TRUE(saved) << saved.error().text;
            EXPECT_TRUE(reads(store, Settings{"after", 2}));
            EXPECT_EQ(OtherProgram(home.db()).newest(), settings_to_json(Settings{"after", 2}));
        }
    }
}

// A save that finds the table gone makes it, before any read has.
TEST(StoreRepair, ASaveIntoADroppedTableIsStored) {
    TempFolder home;
    SettingsStore store(home.db());
    ASSERT_TRUE(store.insert_settings("a", Settings{"before", 1}));
    ASSERT_TRUE(reads(store, Settings{"before", 1}));
    OtherProgram(home.db()).run("DROP TABLE settings");
    auto saved = store.insert_settings("b", Settings{"after", 2});
    ASSERT_TRUE(saved) << saved.error().text;
    EXPECT_TRUE(reads(store, Settings{"after", 2}));
}
