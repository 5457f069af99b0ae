#pragma once
// The machine's address, kept as an append-only history in the `settings`
// table of jobs.db; the row with the largest id is the one in force.
#include "common/clock_text.hpp"
#include "common/error.hpp"

#include <cstdint>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct Settings {
    std::string bot_host = "localhost";
    std::uint16_t bot_port = 8081;
    bool operator==(const Settings&) const = default;
};

// The longest host name the resolver takes (RFC 1035's 253 characters).
inline constexpr std::size_t host_length_limit = 253;

// Why `host` can never be the machine's host, or an empty text when it can
// be: too long, or holding what would change the machine's URL beyond its host
// (a path, query or fragment, user information, blanks or control characters).
// The form refuses such a host, and so does every reader of a stored row
// (another program may have written it).
std::string host_problem(std::string_view host);

// "host:port", as the settings page shows the address in use.
inline std::string address_text(const Settings& s) { return s.bot_host + ":" + std::to_string(s.bot_port); }

// The host as far as a reader needs it in a sentence: a row written by another
// program may hold megabytes. Cut after 64 bytes (never inside a UTF-8
// sequence), with an ellipsis.
std::string shown_host(std::string_view host);
// address_text with shown_host.
inline std::string shown_address(const Settings& s) { return shown_host(s.bot_host) + ":" + std::to_string(s.bot_port); }

struct SettingsRow {
    std::string ip;
    Settings settings;
};

// Compact JSON, `bot_host` first: {"bot_host":"localhost","bot_port":8081}.
std::string settings_to_json(const Settings& settings);
// Members in any order, others ignored; `bot_port` must be an integer 0..65535.
Result<Settings> settings_from_json(std::string_view text);

// Process-wide, once at start-up before any store is used: SQLite's settings.
void configure_sqlite() noexcept;

// <profile>/pelorin/jobs.db; creates the data folder. The program's store
// works on this file.
Result<std::filesystem::path> settings_db_path();
// The same under another profile folder.
Result<std::filesystem::path> settings_db_path_under(const std::filesystem::path& profile);
// <profile>/pelorin/jobs.db without making the folder: for a store whose folder
// can't be made yet (its every operation tries again).
Result<std::filesystem::path> settings_db_file();

// How often a store that keeps its row in memory looks whether another
// program changed the file.
inline constexpr std::chrono::milliseconds settings_check_period{1000};
// Where the system tells of the file's changes, a look all the same this often:
// a change it did not tell (another machine writing a shared folder) is not kept
// from the program for good.
inline constexpr std::chrono::milliseconds settings_quiet_check{60'000};
// With nothing kept yet, how long a caller's read waits for a lock on the
// file: a commit of this program's own (the default row of a first start,
// written by the store's check) ends well within it; another program's long
// hold fails the read after it instead of after the busy timeout.
inline constexpr std::chrono::milliseconds settings_caller_wait{1000};

// Why a store that keeps its row could not read the file at its last look, and
// since when it can't (another program's write lock, say).
struct UnreadableFile {
    std::string reason;
    WallClock::time_point since;
};

// The `settings` table of one database file. Safe from any thread: every
// operation works on a connection of its own (reads on kept ones, see
// settings_db.cpp), and SQLite's locks order the writers.
class SettingsStore {
public:
    // The file need not exist; its folder, the file and the table are made
    // again whenever one of them has gone.
    explicit SettingsStore(std::filesystem::path db_file);
    // A store without a file (its path could not be worked out): every
    // operation fails with `why`.
    explicit SettingsStore(Error why);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The file, or the reason there is none.
    Result<std::filesystem::path> path() const;

    Result<void> create_settings_table();
    Result<void> insert_settings(std::string_view ip, const Settings& settings);
    // Stores the default row first when the table is empty.
    Result<SettingsRow> current_settings();

    // From now on current_settings() answers from memory: the row this store
    // saved last (replaced before insert_settings returns), or the one a check
    // on a thread of the store's own read from the file: on each change the
    // system tells of (platform/folder_watch.hpp) and every settings_quiet_check,
    // or, where it tells of none, every `period` (another program's change is
    // seen within that time). While the file can't be read (a lock held past
    // the busy timeout, a file that can't be opened) the row read last stays,
    // file_unreadable() says why, and the check comes again every `period`.
    // A row that was read but can't be used is forgotten, so that the next
    // read goes to the file and fails with its reason. Callers never wait on
    // the file's locks for long: with nothing kept, their read waits at most
    // settings_caller_wait for one.
    void keep_current(std::chrono::milliseconds period);

    // Why the row in use is not the file's at the moment, or nothing while
    // the file reads (and for a store that does not keep its row).
    std::optional<UnreadableFile> file_unreadable() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
