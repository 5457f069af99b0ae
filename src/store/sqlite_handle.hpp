#pragma once
// RAII for the SQLite C handles: the handle is owned before its return code is
// looked at, and destructors never throw.
#include "common/error.hpp"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// How long an operation waits for another connection's lock before it fails.
inline constexpr std::chrono::milliseconds sqlite_busy_timeout{5000};

struct SqliteCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct SqliteFinalizer {
    void operator()(sqlite3_stmt* st) const noexcept { sqlite3_finalize(st); }
};

class Statement {
public:
    explicit Statement(sqlite3_stmt* st) : st_(st) {}
    bool bind_text(int index, std::string_view text) noexcept;
    bool bind_int64(int index, std::int64_t value) noexcept;
    // One step of the statement's run: true with a row to read, false at its
    // end, the connection's message and code when it failed (another's lock
    // past the wait, a constraint, ...).
    Result<bool> next();
    // Ends the statement's run, and with it the read it holds open.
    void reset() noexcept { sqlite3_reset(st_.get()); }

    // Column `index` of the row a step gave, when it holds that type.
    std::optional<std::int64_t> integer(int index) const noexcept;
    std::optional<std::string> text(int index) const;

private:
    std::unique_ptr<sqlite3_stmt, SqliteFinalizer> st_;
};

class Database {
public:
    // Read-write, created when missing, URI names, no per-connection mutex,
    // extended result codes, sqlite_busy_timeout.
    static Result<Database> open(const std::filesystem::path& path);
    // From now on a statement that meets another connection's lock waits this
    // long for it (0: fails at once with "database is locked").
    void wait_when_busy(std::chrono::milliseconds limit) noexcept;

    Result<Statement> prepare(std::string_view sql);
    Result<void> exec(const char* sql);
    std::string error_text() const;
    sqlite3* get() const noexcept { return db_.get(); }

private:
    explicit Database(sqlite3* db) : db_(db) {}
    std::unique_ptr<sqlite3, SqliteCloser> db_;
};
