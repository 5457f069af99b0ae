#pragma once
// The optional folder from the command line that replaces the embedded
// dashboard: set once at start-up, read under its mutex by the file route.
#include <mutex>
#include <optional>
#include <string>

std::mutex& asset_dir_mutex();
// Only with asset_dir_mutex() held.
std::optional<std::string>& asset_dir_locked();

void set_asset_dir(std::string folder);
std::optional<std::string> asset_dir();
