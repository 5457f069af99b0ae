// The typed step: a row, the end of the rows, or the connection's failure with
// its message and extended code (never taken for the end of the rows).
#include "store/sqlite_handle.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

// Each step gives two answers: whether it worked at all, and inside that whether a row is ready.
// So `row` is asserted before `*row`, and column 0 is read only after both hold.
TEST(StoreStatement, NextGivesEachRowThenTheEnd) {
    TempFolder home;
    auto db = Database::open(home.path() / "t.db");
    ASSERT_TRUE(db) << db.error().text;
    ASSERT_TRUE(db->exec("create table t (x integer not null); insert into t values (7), (9);"));
    auto st = db->prepare("select x from t order by x");
    ASSERT_TRUE(st) << st.error().text;
    for (const std::int64_t expected : {7, 9}) {
        auto row = st->next();
        ASSERT_TRUE(row) << row.error().text;
        ASSERT_TRUE(*row) << "rows ended before " << expected;
        EXPECT_EQ(st->integer(0), expected);
    }
    auto end = st->next();
    ASSERT_TRUE(end) << end.error().text;
    EXPECT_FALSE(*end);

    auto insert = db->prepare("insert into t values (1)");
    ASSERT_TRUE(insert);
    auto done = insert->next();
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_FALSE(*done) << "a statement without rows ends at its first step";
}

TEST(StoreStatement, NextFailsWithTheConnectionsMessageAndCode) {
    TempFolder home;
    const auto file = home.path() / "t.db";
    auto db = Database::open(file);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("create table t (x integer not null); insert into t values (1);"));

    struct Case {
        const char* what;
        const char* sql;
        const char* text;
        bool locked;  // while another connection holds the file
    };
    const Case cases[] = {
        {"a constraint", "insert into t values (null)", "NOT NULL constraint failed: t.x (code 1299)", false},
        {"another connection's lock, not waited for", "select x from t", "database is locked (code 5)", true},
    };
    auto other = Database::open(file);
    ASSERT_TRUE(other);
    // With no waiting, the locked select fails at once instead of sitting out a busy timeout.
    db->wait_when_busy(std::chrono::milliseconds(0));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.locked) {
            ASSERT_TRUE(other->exec("begin exclusive"));
        }
        auto st = db->prepare(c.sql);
        ASSERT_TRUE(st) << st.error().text;
        auto row = st->next();
        // The rollback runs on the other connection, so db's own last error stays as the failed
        // step left it, for the comparison with error_text() below.
        if (c.locked) {
            ASSERT_TRUE(other->exec("rollback"));
        }
        // The message is built only if the step succeeded after all, so `*row` has a value to read
        // there.
        ASSERT_FALSE(row) << "taken for " << (*row ? "a row" : "the end of the rows");
        // SQLite's extended codes put detail above the low byte: 1299 is 5 * 256 + 19, a
        // constraint failure of the NOT NULL kind. Plain busy is 5, with nothing added.
        EXPECT_EQ(row.error().text, c.text);
        EXPECT_EQ(row.error().text, db->error_text());
    }
}
