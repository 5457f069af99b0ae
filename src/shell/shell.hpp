#pragma once
// The tray icon, its menu and what the items do.
#include "common/error.hpp"
#include "common/words.hpp"
#include "platform/tray.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

class EventLink;

// The dashboard's address on the local server's `port`, as "Home" opens it.
std::string dashboard_address(std::uint16_t port);
// The settings page's, beside `dashboard` (which ends in "/"), as "Settings" opens it.
std::string settings_address(const std::string& dashboard);

// Writes the icon file unless something of that name exists; returns its full path.
Result<std::filesystem::path> install_icon_file(const std::filesystem::path& folder);

// Creates the tray ("Can't create window!" when that fails), installs and sets
// the icon and its picture for a link that is not up, and fills the menu in
// `language`. `fatal` gets any other failure's text.
struct TraySetup {
    std::unique_ptr<platform::Tray> tray;
    std::string fatal;  // non-empty when set-up failed
};
TraySetup set_up_tray(EventLink& link, const std::string& dashboard, const std::filesystem::path& log_folder,
                      Language language);

// The menu: the link's state (greyed; follow_link_state keeps it), a
// separator, "Home" (opening `dashboard`, the default item), "Restart" (of
// `link`), "Settings" (the settings page), "Open log folder" (`log_folder`,
// where pelorin.log is), a separator, and "Exit" (ending `tray`'s dispatch).
Result<void> fill_menu(platform::Tray& tray, EventLink& link, const std::string& dashboard,
                       const std::filesystem::path& log_folder, Language language);

Result<void> on_home(const std::string& dashboard);
Result<void> on_restart(EventLink& link);
Result<void> on_settings(const std::string& settings);
Result<void> on_log_folder(const std::filesystem::path& folder);
Result<void> on_exit(platform::Tray& tray);
