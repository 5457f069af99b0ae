#include "store/settings.hpp"

#include "platform/folders.hpp"
#include "store/kept_row.hpp"
#include "store/sqlite_handle.hpp"

#include <atomic>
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
    auto row = st->next();
    if (!row) return fail(row.error());
    if (!*row) return fail(db.error_text());
    return st->integer(0).value_or(0);  // NULL: the table is empty
}

Result<void> make_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail("can't create " + folder.string() + ": " + ec.message());
    return {};
}

// A connection kept for reads, with the row it read last; until the database
// has changed, the row stands. SQLite's data_version tells a change: it moves
// whenever another connection, of this process or another, has committed, and
// it is read under the file's read lock, so a commit cut short (a hot journal,
// rolled back by that read) never counts as one.
struct Reader {
    std::uint64_t file_id = 0;  // a file put in the old one's place needs a new connection
    Database db;
    Statement data_version;
    std::optional<std::int64_t> seen;
    std::optional<SettingsRow> row;

    // Fails when the file can't be read now (another's lock past the wait).
    Result<std::optional<std::int64_t>> read_version() {
        const auto stepped = data_version.next();
        const bool got = stepped && *stepped;  // the pragma's one row
        const auto version = got ? data_version.integer(0) : std::nullopt;
        std::string why = got ? std::string() : stepped ? db.error_text() : stepped.error().text;
        data_version.reset();
        if (!got) return fail(std::move(why));
        return version;
    }
};

Result<std::unique_ptr<Reader>> open_reader(const std::filesystem::path& path) {
    auto db = Database::open(path);
    if (!db) return fail(db.error());
    auto version = db->prepare("PRAGMA data_version;");
    if (!version) return fail(version.error());
    const auto stamp = platform::file_stamp(path);
    return std::make_unique<Reader>(Reader{stamp.id, std::move(*db), std::move(*version), {}, {}});
}

}  // namespace

Result<std::filesystem::path> settings_db_path_under(const std::filesystem::path& profile) {
    auto folder = profile / data_folder_name;
    if (auto made = make_folder(folder); !made) return fail(made.error());
    return folder / db_file_name;
}

Result<std::filesystem::path> settings_db_file() {
    auto profile = platform::profile_folder();
    if (!profile) return fail(profile.error());
    return *profile / data_folder_name / db_file_name;
}

Result<std::filesystem::path> settings_db_path() {
    auto profile = platform::profile_folder();
    if (!profile) return fail(profile.error());
    return settings_db_path_under(*profile);
}

struct SettingsStore::State {
    std::optional<std::filesystem::path> path;
    Error unusable;  // why there is no path

    // The callers' readers not in use: a read takes one and puts it back, so
    // there are as many as threads have read at once (with one shared
    // connection, request threads would queue for its read lock). Not
    // thread_local: MinGW runs thread_local destructors after the thread's
    // storage is gone, and the link's thread ends at every restart.
    std::mutex readers_mutex;
    std::vector<std::unique_ptr<Reader>> idle;

    // The kept row's thread reads on a connection of its own, which nothing
    // else touches: it may wait out another program's lock for the whole busy
    // timeout without holding up a caller's read.
    std::unique_ptr<Reader> checker_reader;

    std::mutex keep_mutex;                // keep_current
    std::atomic<KeptRow*> kept{nullptr};  // kept_row, once made
    // Last, so that its thread, which reads through the members above, ends first.
    std::unique_ptr<KeptRow> kept_row;

    Result<std::filesystem::path> file() const {
        if (!path) return fail(unusable);
        return *path;
    }

    // The file, with its folder made again if it has gone.
    Result<std::filesystem::path> file_in_folder() const {
        auto file = this->file();
        if (!file) return file;
        if (auto made = make_folder(file->parent_path()); !made) return fail(made.error());
        return file;
    }

    std::string file_name() const { return path ? path->filename().string() : std::string("the settings file"); }

    // Appends a row; with the table made first, should it have gone (a
    // dropped table, a file deleted or made again), which costs a look at the
    // schema only.
    Result<void> insert(std::string_view ip, const Settings& settings, std::chrono::milliseconds wait) {
        auto path = file_in_folder();
        if (!path) return fail(path.error());
        auto db = Database::open(*path);
        if (!db) return fail(db.error());
        db->wait_when_busy(wait);
        if (auto made = db->exec(create_sql); !made) return made;
        auto st = db->prepare("INSERT INTO settings (ip, settings) values (?, ?)");
        if (!st) return fail(st.error());
        const std::string json = settings_to_json(settings);
        if (!st->bind_text(1, ip) || !st->bind_text(2, json))
            return fail("bad insertion: " + db->error_text() + ";");
        if (auto ran = st->next(); !ran || *ran) return fail("bad insertion: " + db->error_text() + ";");
        if (auto* kept_now = kept.load(std::memory_order_acquire)) {
            // As the file now has it: the settings read back from their JSON.
            auto stored = settings_from_json(json);
            kept_now->saved(stored ? std::optional(SettingsRow{std::string(ip), std::move(*stored)}) : std::nullopt);
        }
        return {};
    }

    // Reads the row in force on `db`, the table made first should it have
    // gone; only the first read of an empty table needs a second connection,
    // to insert. `row_unusable`: set when it is the row read that fails.
    Result<SettingsRow> read_current_row(Database& db, std::chrono::milliseconds wait, bool& row_unusable) {
        if (auto made = db.exec(create_sql); !made) return fail(made.error());
        auto id = read_max_id(db);
        if (!id) return fail(id.error());
        if (*id == 0) {
            if (auto stored = insert("localhost", Settings{}, wait); !stored) return fail(stored.error());
            id = read_max_id(db);
            if (!id) return fail(id.error());
        }
        auto st = db.prepare("SELECT id, ip, settings  from settings where id = ?");
        if (!st) return fail(st.error());
        if (!st->bind_int64(1, *id)) return fail("bad selection: " + db.error_text() + ";");
        auto found = st->next();
        if (!found) return fail("bad selection: " + found.error().text + ";");
        if (!*found) return fail("bad selection: no row with id " + std::to_string(*id) + ";");
        row_unusable = true;
        auto ip = st->text(1);
        if (!ip) return fail("settings: column `ip` is not text");
        auto json = st->text(2);
        if (!json) return fail("settings: column `settings` is not text");
        auto settings = settings_from_json(*json);
        if (!settings) return fail(settings.error());
        row_unusable = false;
        return SettingsRow{std::move(*ip), std::move(*settings)};
    }

    // The file to read, and which one is in place now.
    struct Located {
        std::filesystem::path path;
        platform::FileStamp stamp;
    };
    Result<Located> locate() const {
        auto path = file();
        if (!path) return fail(path.error());
        const auto stamp = platform::file_stamp(*path);
        // An existing file means an existing folder: only a missing one needs the
        // folder made first.
        if (!stamp.exists) path = file_in_folder();
        if (!path) return fail(path.error());
        return Located{std::move(*path), stamp};
    }

    // Reads the row in force through `reader`, opened when there is none. A
    // failure closes it, whatever went wrong: the next read starts afresh.
    // `wait`: for another connection's lock.
    Result<SettingsRow> read_on(std::unique_ptr<Reader>& reader, const std::filesystem::path& path,
                                std::chrono::milliseconds wait, bool& row_unusable) {
        if (!reader) {
            auto opened = open_reader(path);
            if (!opened) return fail(opened.error());
            reader = std::move(*opened);
        }
        reader->db.wait_when_busy(wait);
        // Taken before the row is read: a commit in between shows as a change next time.
        const auto read = reader->read_version();
        if (!read) {
            reader.reset();
            return fail(read.error());
        }
        const auto version = *read;
        if (version && version == reader->seen && reader->row) return *reader->row;
        auto row = read_current_row(reader->db, wait, row_unusable);
        if (!row) {
            reader.reset();
            return row;
        }
        reader->seen = version;
        reader->row = *row;
        return row;
    }

    // A caller's read, on a reader of the pool.
    Result<SettingsRow> read_pooled(std::chrono::milliseconds wait) {
        auto at = locate();
        if (!at) return fail(at.error());
        auto reader = at->stamp.exists ? take_reader(at->stamp.id) : nullptr;
        bool row_unusable = false;
        auto row = read_on(reader, at->path, wait, row_unusable);
        if (reader) give_back(std::move(reader));
        return row;
    }

    // The kept row's look, on the checker's own reader. Only its thread calls it.
    Result<SettingsRow> read_for_check(bool& row_unusable) {
        auto at = locate();
        if (!at) return fail(at.error());
        if (checker_reader && (!at->stamp.exists || checker_reader->file_id != at->stamp.id))
            checker_reader.reset();  // a file put in the old one's place
        return read_on(checker_reader, at->path, sqlite_busy_timeout, row_unusable);
    }

    // A reader of the file now in place (whose id is `file_id`), or null; the
    // readers of a file no longer there are closed on the way.
    std::unique_ptr<Reader> take_reader(std::uint64_t file_id) {
        std::vector<std::unique_ptr<Reader>> stale;  // closed outside the lock
        std::lock_guard lock(readers_mutex);
        std::erase_if(idle, [&](auto& reader) {
            if (reader->file_id == file_id) return false;
            stale.push_back(std::move(reader));
            return true;
        });
        if (idle.empty()) return nullptr;
        auto reader = std::move(idle.back());  // the one used last is the warmest
        idle.pop_back();
        return reader;
    }

    void give_back(std::unique_ptr<Reader> reader) {
        std::lock_guard lock(readers_mutex);
        idle.push_back(std::move(reader));
    }
};

SettingsStore::SettingsStore(std::filesystem::path db_file) : state_(std::make_unique<State>()) {
    state_->path = std::move(db_file);
}

SettingsStore::SettingsStore(Error why) : state_(std::make_unique<State>()) { state_->unusable = std::move(why); }

SettingsStore::~SettingsStore() = default;

void SettingsStore::keep_current(std::chrono::milliseconds period) {
    std::lock_guard lock(state_->keep_mutex);
    if (state_->kept_row) return;
    State& state = *state_;
    state.kept_row = std::make_unique<KeptRow>(state.path, state.file_name(), period,
                                               [&state](bool& row_unusable) { return state.read_for_check(row_unusable); });
    // Published before the thread starts, so that every save reaches it: a
    // look that began before a save must not undo it.
    state.kept.store(state.kept_row.get(), std::memory_order_release);
    state.kept_row->start();
}

std::optional<UnreadableFile> SettingsStore::file_unreadable() const {
    auto* kept = state_->kept.load(std::memory_order_acquire);
    return kept ? kept->unreadable() : std::nullopt;
}

Result<std::filesystem::path> SettingsStore::path() const { return state_->file(); }

Result<void> SettingsStore::create_settings_table() {
    auto path = state_->file_in_folder();
    if (!path) return fail(path.error());
    auto db = Database::open(*path);
    if (!db) return fail(db.error());
    return db->exec(create_sql);
}

Result<void> SettingsStore::insert_settings(std::string_view ip, const Settings& settings) {
    return state_->insert(ip, settings, sqlite_busy_timeout);
}

Result<SettingsRow> SettingsStore::current_settings() {
    auto* kept = state_->kept.load(std::memory_order_acquire);
    if (!kept) return state_->read_pooled(sqlite_busy_timeout);
    // With nothing kept (the file's row can't be used, or nothing could be
    // read yet) the file decides, but a lock on it held past a brief wait
    // fails the read.
    return kept->current([&] { return state_->read_pooled(settings_caller_wait); });
}
