#include "store/settings.hpp"

#include "platform/folders.hpp"
#include "store/sqlite_handle.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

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

// Reads the row in force on `db`; only the first read of an empty table needs
// a second connection, to insert.
Result<SettingsRow> read_current_row(Database& db, const std::filesystem::path& path) {
    if (auto ready = ensure_table(db, path); !ready) return fail(ready.error());
    auto id = read_max_id(db);
    if (!id) return fail(id.error());
    if (*id == 0) {
        if (auto stored = insert_settings("localhost", Settings{}); !stored) return fail(stored.error());
        id = read_max_id(db);
        if (!id) return fail(id.error());
    }
    auto st = db.prepare("SELECT id, ip, settings  from settings where id = ?");
    if (!st) return fail(st.error());
    if (!st->bind_int64(1, *id)) return fail("bad selection: " + db.error_text() + ";");
    int rc = st->step();
    if (rc == SQLITE_DONE) return fail("bad selection: no row with id " + std::to_string(*id) + ";");
    if (rc != SQLITE_ROW) return fail("bad selection: " + db.error_text() + ";");
    sqlite3_stmt* row = st->get();
    if (sqlite3_column_type(row, 1) != SQLITE_TEXT) return fail("settings: column `ip` is not text");
    if (sqlite3_column_type(row, 2) != SQLITE_TEXT) return fail("settings: column `settings` is not text");
    auto settings = settings_from_json(column_text(row, 2));
    if (!settings) return fail(settings.error());
    return SettingsRow{column_text(row, 1), std::move(*settings)};
}

// A connection kept for reads, with the row it read last; until the database
// has changed, the row stands. SQLite's data_version tells a change: it moves
// whenever another connection, of this process or another, has committed, and
// it is read under the file's read lock, so a commit cut short (a hot journal,
// rolled back by that read) never counts as one. Taken before the row is read:
// a commit in between shows as a change next time.
// One reader per read under way (see ReaderPool): request threads sharing one
// connection would queue for the lock.
struct Reader {
    std::filesystem::path path;
    std::uint64_t file_id = 0;  // a file put in the old one's place needs a new connection
    Database db;
    Statement data_version;
    std::optional<std::int64_t> seen;
    std::optional<SettingsRow> row;

    std::optional<std::int64_t> read_version() noexcept {
        std::optional<std::int64_t> version;
        if (data_version.step() == SQLITE_ROW) version = sqlite3_column_int64(data_version.get(), 0);
        data_version.reset();
        return version;
    }
};

// The readers not in use: a read takes one and puts it back, so there are as
// many as threads have read at once. Not thread_local: MinGW runs thread_local
// destructors after the thread's storage is gone, and the link's thread ends at
// every restart. Never destroyed: server threads may read while the process
// ends; the system closes the files.
class ReaderPool {
public:
    // A reader of the file now at `path` (whose id is `file_id`), or null; the
    // readers of a file no longer there are closed on the way.
    std::unique_ptr<Reader> take(const std::filesystem::path& path, std::uint64_t file_id) {
        std::vector<std::unique_ptr<Reader>> stale;  // closed outside the lock
        std::lock_guard lock(mutex_);
        std::erase_if(idle_, [&](auto& reader) {
            if (reader->path == path && reader->file_id == file_id) return false;
            stale.push_back(std::move(reader));
            return true;
        });
        if (idle_.empty()) return nullptr;
        auto reader = std::move(idle_.back());  // the one used last is the warmest
        idle_.pop_back();
        return reader;
    }
    void give_back(std::unique_ptr<Reader> reader) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(reader));
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Reader>> idle_;
};
ReaderPool& readers = *new ReaderPool;

Result<std::unique_ptr<Reader>> open_reader(const std::filesystem::path& path) {
    auto db = Database::open(path);
    if (!db) return fail(db.error());
    auto version = db->prepare("PRAGMA data_version;");
    if (!version) return fail(version.error());
    const auto stamp = platform::file_stamp(path);
    return std::make_unique<Reader>(Reader{path, stamp.id, std::move(*db), std::move(*version), {}, {}});
}

}  // namespace

Result<SettingsRow> current_settings() {
    auto profile = platform::profile_folder();
    if (!profile) return fail(profile.error());
    Result<std::filesystem::path> path = *profile / data_folder_name / db_file_name;
    const auto stamp = platform::file_stamp(*path);
    // An existing file means an existing folder: only a missing one needs the
    // folder made first.
    if (!stamp.exists) path = settings_db_path();
    if (!path) return fail(path.error());

    auto reader = stamp.exists ? readers.take(*path, stamp.id) : nullptr;
    if (!reader) {
        auto opened = open_reader(*path);
        if (!opened) return fail(opened.error());
        reader = std::move(*opened);
    }
    // Taken before the row is read: a commit in between shows as a change next time.
    const auto version = reader->read_version();
    if (version && version == reader->seen && reader->row) {
        SettingsRow row = *reader->row;
        readers.give_back(std::move(reader));
        return row;
    }
    auto row = read_current_row(reader->db, *path);
    if (!row) return row;  // whatever went wrong, the reader is closed and the next read starts afresh
    reader->seen = version;
    reader->row = *row;
    readers.give_back(std::move(reader));
    return row;
}
