#include "common/log.hpp"
#include "machine/http/status.hpp"
#include "machine/link/ws_link.hpp"
#include "platform/dialogs.hpp"
#include "store/settings.hpp"
#include "web/app.hpp"
#include "web/asset_dir.hpp"

#include <csignal>
#include <filesystem>
#include <thread>

extern const char* const pelorin_build_time;

int main(int argc, char** argv) {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    log_line("cwd: " + (ec ? ec.message() : cwd.string()));
    auto db = settings_db_path();
    log_line("db: " + (db ? db->string() : db.error().text));
    for (int i = 0; i < argc; ++i) log_line(std::string("arg: ") + argv[i]);
    if (argc >= 2) set_asset_dir(argv[1]);
    if (!asset_dir()) log_line("Using internal assests");

    // Readers of the settings must never depend on the server having started first.
    if (auto made = create_settings_table(); !made) log_line("db: " + made.error().text);
    set_show_message(platform::show_message);

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);  // inherited by every thread started below

    start_ws_loop();
    std::thread([] { run_server(pelorin_build_time); }).detach();

    int received = 0;
    sigwait(&stop_signals, &received);
    stop_ws_loop();
    join_ws_loop();
    log_line("ws_loop joined.");
    return 0;
}
