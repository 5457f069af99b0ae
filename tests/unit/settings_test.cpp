#include "store/settings.hpp"
#include "support/temp_folder.hpp"
#include "support/time_bounds.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>


namespace {

// Runs SQL on the store's file the way an operator with a database tool would,
// waiting a while for the file's lock as such tools do: a store that keeps its
// row in memory reads the file, for a moment, whenever it changes.
void sql(const std::filesystem::path& db, const std::string& statement) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
    sqlite3_busy_timeout(raw, 5000);
    char* error = nullptr;
    int rc = sqlite3_exec(raw, statement.c_str(), nullptr, nullptr, &error);
    std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(raw);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

// The first column of the one row `query` gives, as a number (-1: none).
long long number(const std::filesystem::path& db, const char* query) {
    sqlite3* raw = nullptr;
    sqlite3_open(db.c_str(), &raw);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, query, -1, &st, nullptr);
    long long n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(raw);
    return n;
}

long long count_rows(const std::filesystem::path& db) { return number(db, "select count(*) from settings"); }

// The change counter in the database header (bytes 24-27), read as a file.
std::uint32_t change_counter(const std::filesystem::path& db) {
    std::ifstream in(db, std::ios::binary);
    unsigned char b[4] = {};
    in.seekg(24);
    in.read(reinterpret_cast<char*>(b), 4);
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

// A save by another process that dies in the middle of its commit: the new
// row and the moved change counter are written into the file, and the journal
// that undoes them (a hot journal) is left beside it. The child's SQLite runs
// on a copy of the system's file layer whose delete ends the process: in the
// default journal mode, deleting the journal is the commit's last step.
void save_cut_short(const std::filesystem::path& db, const std::string& insert) {
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        static sqlite3_vfs dying = *sqlite3_vfs_find(nullptr);
        dying.zName = "dies-at-delete";
        dying.xDelete = [](sqlite3_vfs*, const char*, int) -> int { _exit(0); };
        sqlite3* raw = nullptr;
        if (sqlite3_vfs_register(&dying, 0) != SQLITE_OK ||
            sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READWRITE, "dies-at-delete") != SQLITE_OK)
            _exit(2);
        sqlite3_exec(raw, insert.c_str(), nullptr, nullptr, nullptr);
        _exit(3);  // the commit ended without deleting its journal
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

class Store : public testing::Test {
protected:
    TempFolder home;
    SettingsStore store{home.db()};

    Result<void> create_settings_table() { return store.create_settings_table(); }
    Result<void> insert_settings(std::string_view ip, const Settings& settings) {
        return store.insert_settings(ip, settings);
    }
    Result<SettingsRow> current_settings() { return store.current_settings(); }
};

}  // namespace

TEST_F(Store, FreshProfileGetsFolderFileAndDefaultRow) {
    auto path = settings_db_path_under(home.path());
    ASSERT_TRUE(path) << path.error().text;
    EXPECT_EQ(*path, home.db());
    EXPECT_TRUE(std::filesystem::is_directory(home.path() / "pelorin"));
    ASSERT_TRUE(create_settings_table());
    EXPECT_EQ(count_rows(home.db()), 0);

    auto row = current_settings();
    ASSERT_TRUE(row) << row.error().text;
    EXPECT_EQ(row->ip, "localhost");
    EXPECT_EQ(row->settings, (Settings{"localhost", 8081}));
    EXPECT_EQ(number(home.db(), "select max(id) from settings"), 1);
    EXPECT_EQ(count_rows(home.db()), 1);
    EXPECT_EQ(settings_to_json(Settings{}), R"({"bot_host":"localhost","bot_port":8081})");
    EXPECT_EQ(settings_to_json(Settings{}).size(), 40u);
}

TEST_F(Store, LaterSavesWinAndEarlierRowsStay) {
    ASSERT_TRUE(create_settings_table());
    ASSERT_TRUE(current_settings());
    ASSERT_TRUE(insert_settings("192.168.1.20", Settings{"10.0.0.5", 8081}));
    ASSERT_TRUE(insert_settings("::1", Settings{"10.0.0.6", 9000}));
    auto row = current_settings();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->ip, "::1");
    EXPECT_EQ(row->settings, (Settings{"10.0.0.6", 9000}));
    EXPECT_EQ(count_rows(home.db()), 3);
}

TEST_F(Store, LargestIdWinsWhateverItsTimestamp) {
    ASSERT_TRUE(create_settings_table());
    sql(home.db(), R"(insert into settings (id, ip, settings, ts) values
        (5, 'a', '{"bot_host":"old-id","bot_port":1}', '2030-01-01 00:00:00'),
        (9, 'b', '{"bot_host":"new-id","bot_port":2}', '2000-01-01 00:00:00'))");
    auto row = current_settings();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->settings.bot_host, "new-id");
}

TEST_F(Store, HostWithQuotesAndBackslashesRoundTrips) {
    ASSERT_TRUE(create_settings_table());
    const Settings odd{"a\"b\\c<d>\xe4\xb8\xad\x01", 1};
    ASSERT_TRUE(insert_settings("127.0.0.1", odd));
    EXPECT_EQ(settings_to_json(odd), "{\"bot_host\":\"a\\\"b\\\\c<d>\xe4\xb8\xad\\u0001\",\"bot_port\":1}");
    EXPECT_EQ(current_settings().value().settings, odd);
}

TEST_F(Store, StoredJsonShapes) {
    struct Case {
        const char* json;
        bool reads;
    };
    const Case cases[] = {
        {R"({"bot_port":80,"bot_host":"h"})", true},
        {R"({"bot_host":"h","bot_port":80,"extra":[1,2]})", true},
        {R"({"bot_host":"h","bot_port":0})", true},
        {R"({"bot_host":"h","bot_port":65535})", true},
        {R"({"bot_host":"h"})", false},
        {R"({"bot_port":80})", false},
        {R"({"bot_host":"h","bot_port":70000})", false},
        {R"({"bot_host":"h","bot_port":65536})", false},
        {R"({"bot_host":"h","bot_port":-1})", false},
        {R"({"bot_host":"h","bot_port":"80"})", false},
        {R"({"bot_host":"h","bot_port":80.0})", false},
        {R"({"bot_host":5,"bot_port":80})", false},
        {R"([1,2])", false},
        {R"(not json)", false},
    };
    for (const auto& c : cases) {
        auto parsed = settings_from_json(c.json);
        EXPECT_EQ(parsed.has_value(), c.reads) << c.json;
    }
    // And through the database: a bad current row fails the read.
    ASSERT_TRUE(create_settings_table());
    sql(home.db(), R"(insert into settings (ip, settings) values ('x', '{"bot_host":"h","bot_port":"80"}'))");
    EXPECT_FALSE(current_settings().has_value());
}

TEST_F(Store, EmptiedTableGetsAFreshDefaultRow) {
    ASSERT_TRUE(create_settings_table());
    ASSERT_TRUE(insert_settings("1.2.3.4", Settings{"far", 1}));
    sql(home.db(), "delete from settings");
    auto row = current_settings();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->settings, Settings{});
    EXPECT_EQ(row->ip, "localhost");
}

TEST_F(Store, LockedDatabaseFailsTheInsertWithItsMessage) {
    ASSERT_TRUE(create_settings_table());
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(home.db().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "begin immediate", nullptr, nullptr, nullptr), SQLITE_OK);
    auto inserted = insert_settings("x", Settings{});
    sqlite3_exec(holder, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    ASSERT_FALSE(inserted.has_value());
    EXPECT_EQ(inserted.error().text.rfind("bad insertion: ", 0), 0u) << inserted.error().text;
    EXPECT_EQ(inserted.error().text.back(), ';');
}

TEST_F(Store, UnopenableFileFailsWithFailure) {
    std::filesystem::create_directories(home.db());  // a folder where the file should be
    auto row = current_settings();
    ASSERT_FALSE(row.has_value());
    EXPECT_EQ(row.error().text, "failure;");
}

// Reads may be answered with the row read before; any change, by this program
// or another connection, must still show at the next read.
TEST_F(Store, SettledReadsStillSeeEveryChange) {
    ASSERT_TRUE(create_settings_table());
    ASSERT_TRUE(insert_settings("a", Settings{"first", 1}));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(current_settings().value().settings.bot_host, "first");

    sql(home.db(), R"(insert into settings (ip, settings) values ('other', '{"bot_host":"by-hand","bot_port":2}'))");
    EXPECT_EQ(current_settings().value().settings.bot_host, "by-hand");

    ASSERT_TRUE(insert_settings("b", Settings{"saved", 3}));
    EXPECT_EQ(current_settings().value().settings.bot_host, "saved");

    sql(home.db(), "delete from settings");
    EXPECT_EQ(current_settings().value().settings, Settings{});

    // In WAL mode a commit only touches the -wal file while its writer stays open.
    sql(home.db(), "PRAGMA journal_mode=WAL");
    for (int i = 0; i < 3; ++i) ASSERT_EQ(current_settings().value().settings, Settings{});
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(home.db().c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, R"(insert into settings (ip, settings) values ('w', '{"bot_host":"in-wal","bot_port":4}'))",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_EQ(current_settings().value().settings.bot_host, "in-wal");
    sqlite3_close(writer);
}

// A database put in place of the one in use (a restored copy) is the one read.
TEST_F(Store, ADatabaseMovedIntoPlaceIsTheOneRead) {
    ASSERT_TRUE(insert_settings("a", Settings{"old", 1}));
    ASSERT_EQ(current_settings().value().settings.bot_host, "old");
    auto copy = home.db();
    copy += ".restored";
    sql(copy, "create table settings (id integer primary key, ip text not null, settings text not null, ts timestamp)");
    sql(copy, R"(insert into settings (ip, settings) values ('r', '{"bot_host":"restored","bot_port":5}'))");
    std::filesystem::rename(copy, home.db());
    EXPECT_EQ(current_settings().value().settings.bot_host, "restored");
}

// A save cut short leaves the counter one up; SQLite undoes the row at the
// next read, and the next real save moves the counter to that same value. A
// reader that took the counter for the row must still see that save.
TEST_F(Store, ASaveCutShortNeverHidesTheNextSave) {
    ASSERT_TRUE(insert_settings("a", Settings{"old", 1}));
    ASSERT_EQ(current_settings().value().settings.bot_host, "old");

    const auto before = change_counter(home.db());
    save_cut_short(home.db(), R"(insert into settings (ip, settings) values ('x', '{"bot_host":"lost","bot_port":2}'))");
    auto journal = home.db();
    journal += "-journal";
    ASSERT_TRUE(std::filesystem::exists(journal)) << "no hot journal: the fixture did not cut the save short";
    ASSERT_GT(std::filesystem::file_size(journal), 0u);
    ASSERT_EQ(change_counter(home.db()), before + 1) << "the cut-short save did not reach the header";

    EXPECT_EQ(current_settings().value().settings.bot_host, "old");  // rolled back
    ASSERT_TRUE(insert_settings("b", Settings{"new", 3}));
    ASSERT_EQ(change_counter(home.db()), before + 1) << "the fixture must give the next save the same counter";
    EXPECT_EQ(current_settings().value().settings.bot_host, "new");
}

// Each store works on its own file only; one whose path could not be worked out
// fails every operation with the reason.
TEST(Stores, KeepToTheirOwnFiles) {
    TempFolder a, b;
    SettingsStore first(a.db()), second(b.db());
    ASSERT_TRUE(first.insert_settings("a", Settings{"first", 1}));
    EXPECT_EQ(second.current_settings().value().settings, Settings{});
    EXPECT_EQ(first.current_settings().value().settings.bot_host, "first");
    EXPECT_EQ(first.path().value(), a.db());

    SettingsStore none(Error{"no home folder for this user"});
    for (const auto& outcome : {none.create_settings_table(), none.insert_settings("x", Settings{})})
        EXPECT_EQ(outcome.error().text, "no home folder for this user");
    EXPECT_EQ(none.current_settings().error().text, "no home folder for this user");
    EXPECT_FALSE(none.path());
}

namespace {

// Polls `holds` every 10 ms for up to `ms`.
template <class F>
bool within(int ms, F holds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

// Kept in memory: the store's own save at once, another program's within the
// check period (here on the file's change notices), and a file that can no
// longer be read said as such.
TEST_F(Store, AKeptRowFollowsItsOwnSavesAtOnceAndOtherProgramsWithinThePeriod) {
    ASSERT_TRUE(create_settings_table());
    ASSERT_TRUE(insert_settings("a", Settings{"first", 1}));
    store.keep_current(std::chrono::milliseconds(50));
    ASSERT_EQ(current_settings()->settings, (Settings{"first", 1}));

    // Its own save: the very next read has it.
    ASSERT_TRUE(insert_settings("b", Settings{"second", 2}));
    auto row = current_settings();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->ip, "b");
    EXPECT_EQ(row->settings, (Settings{"second", 2}));

    // While another program holds the file's write lock, reads don't wait on it.
    // That program waits for the lock as such tools do: the store's own check
    // may be reading the file just then (it does after every save).
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(home.db().c_str(), &holder), SQLITE_OK);
    sqlite3_busy_timeout(holder, 5000);
    ASSERT_EQ(sqlite3_exec(holder, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto before = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(current_settings());
    const auto waited = std::chrono::steady_clock::now() - before;
    sqlite3_exec(holder, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_LT(waited, std::chrono::seconds(4)) << "a read waited on the busy timeout";

    // Another program's row.
    sql(home.db(), R"(insert into settings (ip, settings) values ('other', '{"bot_host":"third","bot_port":3}'))");
    EXPECT_TRUE(within(2000, [&] {
        auto r = current_settings();
        return r && r->settings == Settings{"third", 3};
    }));

    // A row that can't be read: the next reads fail with its reason, as without memory.
    sql(home.db(), R"(insert into settings (ip, settings) values ('other', 'not json'))");
    EXPECT_TRUE(within(2000, [&] {
        auto r = current_settings();
        return !r && r.error().text == "settings: not a JSON document";
    }));
}

// Where the system tells of the file's changes, another program's row is taken
// as it comes (within a second), whatever the period of the look on the timer.
TEST_F(Store, AKeptRowFollowsAnotherProgramsSaveOnTheFilesChangeNotice) {
    ASSERT_TRUE(create_settings_table());
    ASSERT_TRUE(insert_settings("a", Settings{"first", 1}));
    store.keep_current(std::chrono::hours(1));
    ASSERT_EQ(current_settings()->settings, (Settings{"first", 1}));
    for (int port = 2; port <= 4; ++port) {
        sql(home.db(), "insert into settings (ip, settings) values ('other', '{\"bot_host\":\"h\",\"bot_port\":" +
                           std::to_string(port) + "}')");
        EXPECT_TRUE(within(test_time::slack_ms(1000), [&] {
            auto r = current_settings();
            return r && r->settings == Settings{"h", static_cast<std::uint16_t>(port)};
        })) << "port " << port;
    }
}
