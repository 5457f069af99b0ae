#include "common/log.hpp"
#include "common/log_file.hpp"
#include "common/single_box.hpp"
#include "machine/http/machine_access.hpp"
#include "machine/state/link_status.hpp"
#include "machine/link/ws_link.hpp"
#include "platform/console.hpp"
#include "platform/dialogs.hpp"
#include "platform/instance.hpp"
#include "platform/language.hpp"
#include "platform/log_file_open.hpp"
#include "platform/tray.hpp"
#include "shell/shell.hpp"
#include "shell/tooltip.hpp"
#include "store/settings.hpp"
#include "web/app.hpp"
#include "web/file_routes.hpp"
#include "platform/network.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern const char* const pelorin_build_time;

namespace {
// How long an orderly end waits for its last lines to be written: long enough
// for a reader that is merely slow, short enough that a stalled standard output
// does not hold up the end.
constexpr std::chrono::milliseconds log_flush_at_end{2000};
constexpr std::chrono::milliseconds log_flush_at_session_end{500};

[[noreturn]] void fatal(const std::string& text) {
    platform::write_stderr(text + "\n");
    // A program without a console has nowhere else to say why it ends.
    if (!platform::stderr_is_read()) platform::show_message("error: " + text);
    (void)log_flush(log_flush_at_fatal_end);  // the lines before it, unless the output stalls
    std::_Exit(1);  // other threads are running: end at once, without unwinding
}

// A box from the server thread must not hold up serving; one at a time.
void tell_operator(const std::string& text) {
    static SingleBox& slot = *new SingleBox;  // its box may still be up while main returns
    if (!slot.open(platform::show_message, text, [](bool) {})) log_line("message box not shown: " + text);
}

// What the threads share, each given what it uses.
struct Shared {
    Shared(const Result<std::filesystem::path>& db, std::optional<std::string> asset_dir,
           std::optional<std::filesystem::path> log_file)
        : store(store_at(db)),
          server{machine,       link, ProgramFacts{pelorin_build_time, PELORIN_VERSION}, tell_operator,
                 std::move(asset_dir), std::move(log_file)} {}
    static SettingsStore store_at(const Result<std::filesystem::path>& made) {
        if (made) return SettingsStore(*made);
        // A data folder that can't be made at start is tried again by every
        // operation of the store, as long as the profile folder is known.
        auto file = settings_db_file();
        return file ? SettingsStore(*file) : SettingsStore(file.error());
    }
    SettingsStore store;
    MachineAccess machine{store};
    EventLink link{machine, platform::show_message};
    ServerContext server;
};


// What is process-wide, made here and nowhere else, before any other thread:
// the signal thread (POSIX), the logger's standard-output writer, the
// allocator's and SQLite's settings, and where the bundle's lookup lines go.
// The log file's writer follows once the one-copy claim is taken; the objects
// the threads share are made after it and never destroyed (see below).
void set_up_process() {
    platform::prepare_process();
    set_log_sink({platform::write_stdout, platform::stdout_is_read()});
    platform::return_large_blocks();  // request bodies come and go: their memory goes back at once
    configure_sqlite();
    log_bundle_lookups();
}

}  // namespace

int main(int argc, char** argv) {
    set_up_process();
    auto db = settings_db_path();

    // One copy per user and data folder, claimed before the log file is opened,
    // so that a second copy writes nothing into the running one's file. A copy
    // that can't tell whether another one runs ends and says why: going on
    // could mean a second link to the machine, which runs every event's checks
    // twice.
    auto claim = platform::InstanceClaim::take(db ? db->parent_path() : std::filesystem::path());
    if (!claim) {
        const std::string why = db ? claim.error().text : claim.error().text + " (" + db.error().text + ")";
        log_line("instance: " + why);
        fatal("can't tell whether another copy is running: " + why);
    }
    // The log file beside jobs.db before the first line, so that it has them
    // all; a data folder that can't be made yet (where the claim needs none:
    // Windows) is tried again by the file.
    std::optional<std::filesystem::path> log_file;
    if (claim->first())
        if (auto file = db ? db : settings_db_file()) {
            log_file = file->parent_path() / log_file_name;
            log_to_file(*log_file, platform::open_log_file);
        }

    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    log_line("cwd: " + (ec ? ec.message() : cwd.string()));
    log_line("db: " + (db ? db->string() : db.error().text));
    for (int i = 0; i < argc; ++i) log_line(std::string("arg: ") + argv[i]);
    std::optional<std::string> asset_dir;
    if (argc >= 2) asset_dir = argv[1];
    if (!asset_dir) log_line("Using internal assests");

    const std::string dashboard = dashboard_address(local_server_port);
    if (!claim->first()) {
        // Its icon is already there: open its dashboard, as its "Home" would.
        log_line("Another copy is running.");
        (void)on_home(dashboard);
        (void)log_flush(log_flush_at_end);
        return 0;
    }

    // The server thread is never joined: it serves until the process ends and
    // may be inside a request while main returns. So what it uses is made once
    // and never destroyed; the system takes it back with the process.
    Shared& shared = *new Shared(db, std::move(asset_dir), log_file);
    // Every call and every attempt of the link reads the address: from memory,
    // never waiting on the file's locks.
    shared.store.keep_current(settings_check_period);
    // Every face (the pages, the tray, the file) is told the link's changes at
    // a pace a person can read: a machine that drops each connection at once
    // is summed up, not told twice a second.
    if (auto paced = shared.link.status().pace(); !paced) fatal(paced.error().text);
    // The file tells support each change of the link's state once; the lines
    // of every attempt are summed up there.
    auto state_lines = shared.link.status().watch([](const LinkStatus& s) { log_file_line(state_line(s)); });
    auto short_lines = shared.link.status().watch_short_connections(
        [](const ShortConnections& c) { log_file_line(short_connections_line(c)); });
    shared.link.start_ws_loop();
    std::thread([&shared] { run_server(shared.server); }).detach();

    // "Open log folder" shows the folder of pelorin.log: beside jobs.db.
    const auto data_file = db ? db : settings_db_file();
    TraySetup setup = set_up_tray(shared.link, dashboard, data_file ? data_file->parent_path() : std::filesystem::path(),
                                  platform::ui_language());
    if (!setup.fatal.empty()) fatal(setup.fatal);
    auto tray_shows = follow_link_state(*setup.tray, shared.link.status(), platform::ui_language(), PELORIN_VERSION);
    log_line("Waiting on message!");
    if (auto dispatched = setup.tray->dispatch(); !dispatched) fatal("tray: " + dispatched.error().text);

    tray_shows.end();  // from here no change of the link's reaches the tray
    state_lines.end();  // nor the file: its last line is the end's
    short_lines.end();
    setup.tray->remove_icon();  // the icon leaves the notification area
    // At a desktop session's end Windows holds the session a few seconds at
    // most: the close and the last lines both fit in them.
    const bool session_ends = setup.tray->session_ending();
    shared.link.end_for_good(session_ends ? session_end_closing_limit : closing_limit);  // a save or "Restart" under way can't start it again
    log_line("ws_loop joined.");
    (void)log_flush(session_ends ? log_flush_at_session_end : log_flush_at_end);
    // Last: at the end of a desktop session Windows ends the process as soon
    // as the tray's window lets it, which it does once released.
    setup.tray.reset();
    return 0;
}
