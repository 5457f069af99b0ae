#include "shell/shell.hpp"

#include "shell/tooltip.hpp"

#include "common/log.hpp"
#include "machine/link/ws_link.hpp"
#include "machine/state/link_status.hpp"
#include "platform/dialogs.hpp"
#include "platform/console.hpp"
#include "platform/folders.hpp"

#include <cstdlib>
#include <fstream>
#include <span>

extern "C" {
extern const unsigned char busy_icon[];
extern const std::size_t busy_icon_size;
extern const unsigned char away_icon[];
extern const std::size_t away_icon_size;
}

namespace {
constexpr const char* icon_file_name = "busy.ico";

// The path as UTF-8 (string() can't render every name on Windows).
std::string path_text(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}
}  // namespace

std::string dashboard_address(std::uint16_t port) {
    return std::string("http://") + "localhost" + ":" + std::to_string(port) + "/";
}

std::string settings_address(const std::string& dashboard) { return dashboard + "settings"; }

Result<std::filesystem::path> install_icon_file(const std::filesystem::path& folder) {
    const auto path = folder / icon_file_name;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        // Whatever already has this name is used as it is, even another picture.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out) return fail("can't create " + path.string());
        out.write(reinterpret_cast<const char*>(busy_icon), static_cast<std::streamsize>(busy_icon_size));
        // Closing flushes the buffer, so a full disk shows in the check below.
        out.close();
        if (!out) return fail("can't write " + path.string());
    }
    auto full = std::filesystem::canonical(path, ec);
    if (ec) return fail("can't resolve " + path.string() + ": " + ec.message());
    return full;
}

TraySetup set_up_tray(EventLink& link, const std::string& dashboard, const std::filesystem::path& log_folder,
                      Language language) {
    TraySetup setup;
    auto tray = platform::Tray::create();
    if (!tray) {
        setup.fatal = "Can't create window!";
        return setup;
    }
    setup.tray = std::move(*tray);
    auto temp = platform::temp_folder();
    if (!temp) {
        setup.fatal = "tray: " + temp.error().text;
        return setup;
    }
    auto icon = install_icon_file(*temp);
    if (!icon) {
        setup.fatal = "tray: " + icon.error().text;
        return setup;
    }
    log_line("fbs: " + icon->string());
    (void)setup.tray->set_icon(*icon);  // without a picture the menu still works
    // Without it the one picture stays, and the tooltip still tells the state.
    if (auto away = setup.tray->set_away_icon(std::span(away_icon, away_icon_size)); !away)
        log_line("tray: the picture for a link that is not up: " + away.error().text);
    if (auto filled = fill_menu(*setup.tray, link, dashboard, log_folder, language); !filled)
        setup.fatal = "tray: " + filled.error().text;
    return setup;
}

Result<void> fill_menu(platform::Tray& tray, EventLink& link, const std::string& dashboard,
                       const std::filesystem::path& log_folder, Language language) {
    // The state first, apart from what can be chosen; until the link is
    // followed it is the state a link starts in.
    if (auto added = tray.add_state_line(tray_state_line(LinkStatus{}, language)); !added) return added;
    if (auto added = tray.add_separator(); !added) return added;
    const std::size_t home = 2;
    using platform::ItemRole;
    if (auto added = tray.add_item("Home", [dashboard] { return on_home(dashboard); }, ItemRole::home); !added)
        return added;
    if (auto added = tray.add_item("Restart", [&link] { return on_restart(link); }, ItemRole::restart); !added)
        return added;
    const std::string settings = settings_address(dashboard);
    if (auto added = tray.add_item(std::string(words(Words::menu_settings, language)),
                                   [settings] { return on_settings(settings); }, ItemRole::other);
        !added)
        return added;
    if (auto added = tray.add_item(std::string(words(Words::menu_log_folder, language)),
                                   [log_folder] { return on_log_folder(log_folder); }, ItemRole::other);
        !added)
        return added;
    // A program in the notification area offers its own way out, apart from
    // the other items and last, so that it is not chosen in passing.
    if (auto added = tray.add_separator(); !added) return added;
    if (auto added = tray.add_item(std::string(words(Words::menu_exit, language)), [&tray] { return on_exit(tray); },
                                   ItemRole::exit);
        !added)
        return added;
    return tray.set_default_item(home);  // "Home": what the icon is there for
}

namespace {

// A failure to open is told in a box; with no box either, nothing is left to
// tell the operator with, and the program ends.
void tell_open_failure(const Error& error) {
    if (!platform::show_message("error: " + error.text)) {
        platform::write_stderr("fatal: the error box could not be shown: " + error.text + "\n");
        (void)log_flush(log_flush_at_fatal_end);
        std::_Exit(1);
    }
}

}  // namespace

Result<void> on_home(const std::string& dashboard) {
    log_line("Home ...");
    if (auto opened = platform::open_url(dashboard); !opened) tell_open_failure(opened.error());
    return {};
}

Result<void> on_settings(const std::string& settings) {
    log_line("Settings ...");
    if (auto opened = platform::open_url(settings); !opened) tell_open_failure(opened.error());
    return {};
}

Result<void> on_log_folder(const std::filesystem::path& folder) {
    log_line("Open log folder " + path_text(folder) + " ...");
    if (folder.empty()) {
        tell_open_failure(Error{"the log folder is not known (no profile folder)"});
        return {};
    }
    if (auto opened = platform::open_folder(folder); !opened) tell_open_failure(opened.error());
    return {};
}

Result<void> on_exit(platform::Tray& tray) {
    log_line("Exit ...");
    tray.close();  // the end that follows is the one of a closed window
    return {};
}

Result<void> on_restart(EventLink& link) {
    // Held until the function returns, so that restarts taking this lock don't interleave. The old
    // loop is joined before the new one starts; "2." without "3." in the log means the join has
    // not returned.
    auto restarts = link.lock_ws_restarts();
    log_line("1.");
    link.stop_ws_loop();
    log_line("2.");
    link.join_ws_loop();
    log_line("3.");
    link.start_ws_loop();
    log_line("4.");
    return {};
}
