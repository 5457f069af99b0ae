#include "store/settings.hpp"

#include "common/log.hpp"
#include "platform/folder_watch.hpp"
#include "platform/folders.hpp"
#include "store/sqlite_handle.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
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
        std::optional<std::int64_t> version;
        const int rc = data_version.step();
        if (rc == SQLITE_ROW) version = data_version.integer(0);
        std::string why = rc == SQLITE_ROW ? std::string() : db.error_text();
        data_version.reset();
        if (rc != SQLITE_ROW) return fail(std::move(why));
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

    // The readers not in use: a read takes one and puts it back, so there are
    // as many as threads have read at once (with one shared connection, request
    // threads would queue for its read lock). Not thread_local: MinGW runs
    // thread_local destructors after the thread's storage is gone, and the
    // link's thread ends at every restart.
    std::mutex readers_mutex;
    std::vector<std::unique_ptr<Reader>> idle;

    // The row kept in memory (keep_current), and what keeps it current.
    struct Kept {
        std::mutex mutex;
        std::optional<SettingsRow> row;
        std::optional<UnreadableFile> unreadable;  // why `row` is the one read last, not the file's
        std::uint64_t saves = 0;  // a check that began before a save must not undo it
        bool stop = false;
        std::condition_variable wake;
        platform::FolderWatch* watch = nullptr;  // the checker's, while it has one
    } kept;
    std::atomic<bool> keeping{false};
    std::thread checker;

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

    // The file read or written again: what was said of it holds no more.
    // Under kept.mutex.
    void readable_again() {
        if (!kept.unreadable) return;
        kept.unreadable.reset();
        log_line("settings: " + file_name() + " reads again");
    }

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
        if (!st->bind_text(1, ip) || !st->bind_text(2, json) || st->step() != SQLITE_DONE)
            return fail("bad insertion: " + db->error_text() + ";");
        if (keeping.load()) {
            std::lock_guard lock(kept.mutex);
            ++kept.saves;
            readable_again();
            // As the file now has it: the settings read back from their JSON.
            auto stored = settings_from_json(json);
            if (stored) kept.row = SettingsRow{std::string(ip), std::move(*stored)};
            else kept.row.reset();
        }
        return {};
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

SettingsStore::~SettingsStore() {
    if (!state_->checker.joinable()) return;
    {
        std::lock_guard lock(state_->kept.mutex);
        state_->kept.stop = true;
        if (state_->kept.watch) state_->kept.watch->stop();
    }
    state_->kept.wake.notify_all();
    state_->checker.join();
}

namespace {

// A save comes as several notices (the file, its journal made and removed): the
// read waits for them to end, so that it runs once, after the writer is done,
// rather than meet a program's next save with a lock of its own.
platform::FolderWatch::Woke settled(platform::FolderWatch& watch) {
    using Woke = platform::FolderWatch::Woke;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    Woke woke = Woke::changed;
    while (woke == Woke::changed && std::chrono::steady_clock::now() < until) woke = watch.wait(std::chrono::milliseconds(50));
    return woke == Woke::timed_out ? Woke::changed : woke;
}

// What a check's read makes of the kept row: the file's row; none when that
// row can't be used; the one read last, said to be so, when the file can't be
// read at all. The change between the last two is told once each way.
void take_check(SettingsStore::State& state, Result<SettingsRow> row, bool row_unusable) {
    auto& kept = state.kept;
    if (row || row_unusable) {
        state.readable_again();
        if (row) kept.row = std::move(*row);
        else kept.row.reset();
        return;
    }
    if (!kept.unreadable) {
        log_line("settings: " + state.file_name() + " can't be read (" + row.error().text + "); " +
                 (kept.row ? "the address read last stays in use" : "no address read yet"));
        kept.unreadable = UnreadableFile{row.error().text, WallClock::now()};
    } else {
        kept.unreadable->reason = row.error().text;
    }
}

}  // namespace

void SettingsStore::keep_current(std::chrono::milliseconds period) {
    if (state_->keeping.exchange(true)) return;
    state_->checker = std::thread([this, period] {
        auto& kept = state_->kept;
        std::unique_ptr<platform::FolderWatch> watch;
        const auto watch_file = [&]() -> std::unique_ptr<platform::FolderWatch> {
            auto file = state_->file();
            if (!file) return nullptr;
            try {
                return platform::watch_file(*file);
            } catch (...) {
                return nullptr;  // out of memory: looked at on the timer
            }
        };
        std::unique_lock lock(kept.mutex);
        while (!kept.stop) {
            // Watched before the read, so that a change during the read is told.
            if (!watch) {
                lock.unlock();
                auto made = watch_file();
                lock.lock();
                watch = std::move(made);
                kept.watch = watch.get();
                if (kept.stop) break;
            }
            const std::uint64_t saves = kept.saves;
            lock.unlock();
            // This thread may wait out another program's commit; nobody waits on it.
            Result<SettingsRow> row = fail("out of memory");
            bool row_unusable = false;
            try {
                row = read_afresh(sqlite_busy_timeout, &row_unusable);
            } catch (...) {
                // Out of memory: the row stays as it was, looked at again soon.
            }
            lock.lock();
            if (kept.saves == saves) take_check(*state_, std::move(row), row_unusable);
            // A file that can't be read is looked at again soon: its lock's
            // end may come with no notice (a reader's lock, say).
            if (!watch || kept.unreadable) {
                kept.wake.wait_for(lock, period, [&] { return kept.stop; });
                continue;
            }
            lock.unlock();
            auto woke = watch->wait(settings_quiet_check);
            if (woke == platform::FolderWatch::Woke::changed) woke = settled(*watch);
            lock.lock();
            if (woke == platform::FolderWatch::Woke::lost) {
                kept.watch = nullptr;
                watch.reset();
                // the folder gone, say: a period before it is looked for again
                kept.wake.wait_for(lock, period, [&] { return kept.stop; });
            }
        }
        kept.watch = nullptr;
    });
}

std::optional<UnreadableFile> SettingsStore::file_unreadable() const {
    if (!state_->keeping.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lock(state_->kept.mutex);
    return state_->kept.unreadable;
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

namespace {

// Reads the row in force on `db`, the table made first should it have gone;
// only the first read of an empty table needs a second connection, to insert.
// `row_unusable`: set when it is the row read that fails.
Result<SettingsRow> read_current_row(Database& db, SettingsStore::State& state, std::chrono::milliseconds wait,
                                     bool& row_unusable) {
    if (auto made = db.exec(create_sql); !made) return fail(made.error());
    auto id = read_max_id(db);
    if (!id) return fail(id.error());
    if (*id == 0) {
        if (auto stored = state.insert("localhost", Settings{}, wait); !stored) return fail(stored.error());
        id = read_max_id(db);
        if (!id) return fail(id.error());
    }
    auto st = db.prepare("SELECT id, ip, settings  from settings where id = ?");
    if (!st) return fail(st.error());
    if (!st->bind_int64(1, *id)) return fail("bad selection: " + db.error_text() + ";");
    int rc = st->step();
    if (rc == SQLITE_DONE) return fail("bad selection: no row with id " + std::to_string(*id) + ";");
    if (rc != SQLITE_ROW) return fail("bad selection: " + db.error_text() + ";");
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

}  // namespace

Result<SettingsRow> SettingsStore::current_settings() {
    if (!state_->keeping.load(std::memory_order_acquire)) return read_afresh(sqlite_busy_timeout);
    std::uint64_t saves = 0;
    {
        std::lock_guard lock(state_->kept.mutex);
        if (state_->kept.row) return *state_->kept.row;
        saves = state_->kept.saves;
    }
    // Nothing kept (the file's row can't be used, or nothing could be read
    // yet): the file decides, but a lock on it held past a brief wait fails
    // the read, and what it gives is kept unless a save came meanwhile.
    auto row = read_afresh(settings_caller_wait);
    if (row) {
        std::lock_guard lock(state_->kept.mutex);
        if (state_->kept.saves == saves && !state_->kept.row) {
            state_->kept.row = *row;
            state_->readable_again();
        }
    }
    return row;
}

Result<SettingsRow> SettingsStore::read_afresh(std::chrono::milliseconds wait, bool* row_unusable) {
    auto path = state_->file();
    if (!path) return fail(path.error());
    const auto stamp = platform::file_stamp(*path);
    // An existing file means an existing folder: only a missing one needs the
    // folder made first.
    if (!stamp.exists) path = state_->file_in_folder();
    if (!path) return fail(path.error());

    auto reader = stamp.exists ? state_->take_reader(stamp.id) : nullptr;
    if (!reader) {
        auto opened = open_reader(*path);
        if (!opened) return fail(opened.error());
        reader = std::move(*opened);
    }
    reader->db.wait_when_busy(wait);
    // Taken before the row is read: a commit in between shows as a change next time.
    const auto read = reader->read_version();
    if (!read) return fail(read.error());
    const auto version = *read;
    if (version && version == reader->seen && reader->row) {
        SettingsRow row = *reader->row;
        state_->give_back(std::move(reader));
        return row;
    }
    bool unusable = false;
    auto row = read_current_row(reader->db, *state_, wait, unusable);
    if (row_unusable) *row_unusable = unusable;
    if (!row) return row;  // whatever went wrong, the reader is closed and the next read starts afresh
    reader->seen = version;
    reader->row = *row;
    state_->give_back(std::move(reader));
    return row;
}
