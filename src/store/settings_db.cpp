#include "store/settings.hpp"

#include "platform/folders.hpp"
#include "store/sqlite_handle.hpp"

#include <mutex>
#include <chrono>
#include <memory>

namespace {

constexpr const char* data_folder_name = "pelorin";
constexpr const char* db_file_name = "jobs.db";

constexpr const char* create_sql =
    "create table if not exists 'settings' ("
    "'id' integer primary key,"
    "'ip' text not null,"
    "'settings' text not null,"
    "'ts' timestamp default (datetime('now'))"
    ");";

Result<std::int64_t> read_max_id(Database& db) {
    auto st = db.prepare("SELECT MAX(rowid) from settings;");
    if (!st) return fail(st.error());
    int rc = st->step();
    if (rc != SQLITE_ROW) return fail(db.error_text());
    if (sqlite3_column_type(st->get(), 0) != SQLITE_INTEGER) return 0;
    return static_cast<std::int64_t>(sqlite3_column_int64(st->get(), 0));
}

std::string column_text(sqlite3_stmt* st, int column) {
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(st, column))) : std::string();
}

}  // namespace

Result<std::filesystem::path> settings_db_path() {
    auto profile = platform::profile_folder();
    if (!profile) return fail(profile.error());
    auto folder = *profile / data_folder_name;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail("can't create " + folder.string() + ": " + ec.message());
    return folder / db_file_name;
}

namespace {
// The database in which the table is known to exist. Until it is, every
// operation tries to create it first, so a database that was locked or
// unreadable at start-up works as soon as it is usable again.
std::mutex table_mutex;
std::filesystem::path table_known_in;

void note_table(const std::filesystem::path& path) {
    std::lock_guard lock(table_mutex);
    table_known_in = path;
}

Result<void> ensure_table(Database& db, const std::filesystem::path& path) {
    {
        std::lock_guard lock(table_mutex);
        if (table_known_in == path) return {};
    }
    auto made = db.exec(create_sql);
    if (made) note_table(path);
    return made;
}
}  // namespace

Result<void> create_settings_table() {
    auto path = settings_db_path();
    if (!path) return fail(path.error());
    auto db = Database::open(*path);
    if (!db) return fail(db.error());
    auto made = db->exec(create_sql);
    if (made) note_table(*path);
    return made;
}

Result<void> insert_settings(std::string_view ip, const Settings& settings) {
    auto path = settings_db_path();
    if (!path) return fail(path.error());
    auto db = Database::open(*path);
    if (!db) return fail(db.error());
    if (auto ready = ensure_table(*db, *path); !ready) return ready;
    auto st = db->prepare("INSERT INTO settings (ip, settings) values (?, ?)");
    if (!st) return fail(st.error());
    const std::string json = settings_to_json(settings);
    if (!st->bind_text(1, ip) || !st->bind_text(2, json) || st->step() != SQLITE_DONE)
        return fail("bad insertion: " + db->error_text() + ";");
    return {};
}

Result<std::int64_t> max_settings_id() {
    auto path = settings_db_path();
    if (!path) return fail(path.error());
    auto db = Database::open(*path);
    if (!db) return fail(db.error());
    if (auto ready = ensure_table(*db, *path); !ready) return fail(ready.error());
    return read_max_id(*db);
}

namespace {

// One connection serves the look-up of the current id and the read of its row;
// only the first read of an empty table needs a second one, to insert.
Result<SettingsRow> read_current_row(const std::filesystem::path& path, bool* wal_mode) {
    auto db = Database::open(path);
    if (!db) return fail(db.error());
    if (auto ready = ensure_table(*db, path); !ready) return fail(ready.error());
    auto id = read_max_id(*db);
    if (!id) return fail(id.error());
    if (*id == 0) {
        if (auto stored = insert_settings("localhost", Settings{}); !stored) return fail(stored.error());
        id = read_max_id(*db);
        if (!id) return fail(id.error());
    }
    auto st = db->prepare("SELECT id, ip, settings  from settings where id = ?");
    if (!st) return fail(st.error());
    if (!st->bind_int64(1, *id)) return fail("bad selection: " + db->error_text() + ";");
    int rc = st->step();
    if (rc == SQLITE_DONE) return fail("bad selection: no row with id " + std::to_string(*id) + ";");
    if (rc != SQLITE_ROW) return fail("bad selection: " + db->error_text() + ";");
    sqlite3_stmt* row = st->get();
    if (sqlite3_column_type(row, 1) != SQLITE_TEXT) return fail("settings: column `ip` is not text");
    if (sqlite3_column_type(row, 2) != SQLITE_TEXT) return fail("settings: column `settings` is not text");
    auto settings = settings_from_json(column_text(row, 2));
    if (!settings) return fail(settings.error());
    if (auto mode = db->prepare("PRAGMA journal_mode;"); mode && mode->step() == SQLITE_ROW)
        *wal_mode = column_text(mode->get(), 0) == "wal";
    return SettingsRow{column_text(row, 1), std::move(*settings)};
}

// The last row read, with the stamps its files had just before the read.
// Every later reader compares the files' stamps with these; any change at all,
// a save by this program or by anyone else, sends it to the database again.
// Stamps too close to the read are not trusted: a file system's clock is
// coarse, so a change within the same tick could leave them equal.
struct CachedRow {
    std::filesystem::path path;
    platform::FileStamp db, wal;
    bool wal_mode = false;
    std::int64_t read_at_ns = 0;
    SettingsRow row;
};

constexpr std::int64_t stamp_trust_margin_ns = 2'000'000'000;  // also covers FAT's 2 s steps

// A plain mutex around a pointer copy: held for nanoseconds, and clearer to
// checkers than the lock bit inside std::atomic<std::shared_ptr>.
std::mutex last_row_mutex;
std::shared_ptr<const CachedRow> last_row;

std::shared_ptr<const CachedRow> load_last_row() {
    std::lock_guard lock(last_row_mutex);
    return last_row;
}

void store_last_row(std::shared_ptr<const CachedRow> row) {
    std::lock_guard lock(last_row_mutex);
    last_row = std::move(row);
}

std::int64_t wall_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::filesystem::path wal_of(const std::filesystem::path& db) {
    auto wal = db;
    wal += "-wal";
    return wal;
}

}  // namespace

Result<SettingsRow> current_settings() {
    auto profile = platform::profile_folder();
    if (!profile) return fail(profile.error());
    Result<std::filesystem::path> path = *profile / data_folder_name / db_file_name;
    const std::int64_t now = wall_clock_ns();
    const auto db_stamp = platform::file_stamp(*path);
    // An existing file means an existing folder: only a missing one needs the
    // folder made first.
    if (!db_stamp.exists) path = settings_db_path();
    if (!path) return fail(path.error());

    const auto cached = load_last_row();
    auto settled = [&](const platform::FileStamp& stamp) {
        return stamp.changed_ns < cached->read_at_ns - stamp_trust_margin_ns;
    };
    if (cached && db_stamp.exists && cached->path == *path && cached->db == db_stamp && settled(cached->db)) {
        // In WAL mode commits land in the -wal file and leave the database file alone.
        if (!cached->wal_mode) return cached->row;
        if (platform::file_stamp(wal_of(*path)) == cached->wal && settled(cached->wal)) return cached->row;
    }
    const auto wal_stamp = platform::file_stamp(wal_of(*path));
    bool wal_mode = false;
    auto row = read_current_row(*path, &wal_mode);
    if (row)
        store_last_row(std::make_shared<const CachedRow>(CachedRow{*path, db_stamp, wal_stamp, wal_mode, now, *row}));
    return row;
}
