/*
 * Builds the notification-area icon with its menu and carries out what the items do. `set_up_tray`
 * goes from window to icon file to picture to menu, and a failure in any step but the picture ends
 * up in `fatal`. The item callbacks keep references to the link and the tray, so the link has to
 * outlive the tray; the dashboard address is copied into its callback.
 */
#include "shell/shell.hpp"

#include "common/log.hpp"
#include "machine/link/ws_link.hpp"
#include "platform/dialogs.hpp"
#include "platform/console.hpp"
#include "platform/folders.hpp"

#include <cstdlib>
#include <fstream>
#include <span>

extern "C" {
extern const unsigned char busy_icon[];
extern const std::size_t busy_icon_size;
}

namespace {
constexpr const char* icon_file_name = "busy.ico";
}  // namespace

std::string dashboard_address(std::uint16_t port) {
    return std::string("http://") + "localhost" + ":" + std::to_string(port) + "/";
}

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

TraySetup set_up_tray(EventLink& link, const std::string& dashboard) {
    TraySetup setup;
    auto tray = platform::Tray::create();
    if (!tray) {
        setup.fatal = "Can't create window!";
        return setup;
    }
    // From here on a failure returns the live tray along with `fatal`, so callers go by `fatal`,
    // not by a null `tray`.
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
    if (auto filled = fill_menu(*setup.tray, link, dashboard); !filled) setup.fatal = "tray: " + filled.error().text;
    return setup;
}

Result<void> fill_menu(platform::Tray& tray, EventLink& link, const std::string& dashboard) {
    if (auto added = tray.add_item("Home", [dashboard] { return on_home(dashboard); }); !added) return added;
    if (auto added = tray.add_item("Restart", [&link] { return on_restart(link); }); !added) return added;
    // A program in the notification area offers its own way out, apart from
    // the other items, so that it is not chosen in passing.
    if (auto added = tray.add_separator(); !added) return added;
    // The reference stays good when a `TraySetup` is moved, because the tray itself sits on the
    // heap.
    if (auto added = tray.add_item("Exit", [&tray] { return on_exit(tray); }); !added) return added;
    return tray.set_default_item(0);  // "Home": what the icon is there for
}

Result<void> on_home(const std::string& dashboard) {
    log_line("Home ...");
    if (auto opened = platform::open_url(dashboard); !opened) {
        if (!platform::show_message("error: " + opened.error().text)) {
            platform::write_stderr("fatal: the error box could not be shown: " + opened.error().text + "\n");
            (void)log_flush(log_flush_at_fatal_end);
            // `_Exit` runs no destructors or exit handlers, hence the explicit log flush before
            // it.
            std::_Exit(1);
        }
    }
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
