#pragma once
// The tray icon, its two menu items and what they do.
#include "common/error.hpp"
#include "platform/tray.hpp"

#include <filesystem>
#include <memory>
#include <string>

// The dashboard's address, as "Home" opens it.
std::string dashboard_address();

// Writes the icon file unless something of that name exists; returns its full path.
Result<std::filesystem::path> install_icon_file(const std::filesystem::path& folder);

// Creates the tray ("Can't create window!" when that fails), installs and sets
// the icon and adds "Home" and "Restart". `fatal` gets any other failure's text.
struct TraySetup {
    std::unique_ptr<platform::Tray> tray;
    std::string fatal;  // non-empty when set-up failed
};
TraySetup set_up_tray();

Result<void> on_home();
Result<void> on_restart();
