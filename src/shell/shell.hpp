#pragma once
// The tray icon, its menu and what the items do.
#include "common/error.hpp"
#include "platform/tray.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

class EventLink;

// The dashboard's address on the local server's `port`, as "Home" opens it.
std::string dashboard_address(std::uint16_t port);

// Writes the icon file unless something of that name exists; returns its full path.
Result<std::filesystem::path> install_icon_file(const std::filesystem::path& folder);

// Creates the tray ("Can't create window!" when that fails), installs and sets
// the icon and fills the menu. `fatal` gets any other failure's text.
struct TraySetup {
    std::unique_ptr<platform::Tray> tray;
    std::string fatal;  // non-empty when set-up failed
};
TraySetup set_up_tray(EventLink& link, const std::string& dashboard);

// The menu: "Home" (opening `dashboard`, the default item), "Restart" (of
// `link`), a separator, and "Exit" (ending `tray`'s dispatch).
Result<void> fill_menu(platform::Tray& tray, EventLink& link, const std::string& dashboard);

Result<void> on_home(const std::string& dashboard);
Result<void> on_restart(EventLink& link);
Result<void> on_exit(platform::Tray& tray);
