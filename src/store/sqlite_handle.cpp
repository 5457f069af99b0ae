#include "store/sqlite_handle.hpp"

#include "common/log.hpp"

namespace {

// The connection's last message with its extended code, as every failure here says it.
std::string error_text_of(sqlite3* db) {
    return std::string(sqlite3_errmsg(db)) + " (code " + std::to_string(sqlite3_extended_errcode(db)) + ")";
}

}  // namespace

Result<bool> Statement::next() {
    const int rc = sqlite3_step(st_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(error_text_of(sqlite3_db_handle(st_.get())));
}

// Parameters count from 1, columns from 0. SQLITE_TRANSIENT makes SQLite copy the text, so the
// view need not outlive the call.
bool Statement::bind_text(int index, std::string_view text) noexcept {
    return sqlite3_bind_text(st_.get(), index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
}

bool Statement::bind_int64(int index, std::int64_t value) noexcept {
    return sqlite3_bind_int64(st_.get(), index, value) == SQLITE_OK;
}

std::optional<std::int64_t> Statement::integer(int index) const noexcept {
    // Checked first because SQLite would convert: NULL, as MAX gives for an empty table, would
    // read as 0.
    if (sqlite3_column_type(st_.get(), index) != SQLITE_INTEGER) return std::nullopt;
    return static_cast<std::int64_t>(sqlite3_column_int64(st_.get(), index));
}

std::optional<std::string> Statement::text(int index) const {
    if (sqlite3_column_type(st_.get(), index) != SQLITE_TEXT) return std::nullopt;
    // The text first, then its length: the order SQLite asks for.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(st_.get(), index));
    if (!bytes) return std::string();
    return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(st_.get(), index)));
}

void configure_sqlite() noexcept {
    // SQLite's memory statistics take a process-wide mutex on every allocation,
    // which every request thread would queue on; nothing here reads them.
    // Only before SQLite is first used.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_initialize();
}

Result<Database> Database::open(const std::filesystem::path& path) {
    sqlite3* raw = nullptr;
    const auto utf8 = path.u8string();
    const std::string name(utf8.begin(), utf8.end());
    int rc = sqlite3_open_v2(name.c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    Database db(raw);  // owns the handle even when the open failed
    if (rc != SQLITE_OK) {
        std::string block = "open database failed:\n";
        block += "  path: " + name + "\n";
        block += "  code: " + std::to_string(rc) + " (" + sqlite3_errstr(rc) + ")\n";
        if (raw) block += std::string("  message: ") + sqlite3_errmsg(raw) + "\n";
        log_block(block);
        return fail("failure;");
    }
    sqlite3_extended_result_codes(raw, 1);
    db.wait_when_busy(sqlite_busy_timeout);
    return db;
}

void Database::wait_when_busy(std::chrono::milliseconds limit) noexcept {
    sqlite3_busy_timeout(db_.get(), static_cast<int>(limit.count()));
}

std::string Database::error_text() const { return error_text_of(db_.get()); }

Result<Statement> Database::prepare(std::string_view sql) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    Statement st(raw);
    if (rc != SQLITE_OK) return fail(error_text());
    return st;
}

Result<void> Database::exec(const char* sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message);
    std::string text = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    if (rc != SQLITE_OK) return fail(text);
    return {};
}
