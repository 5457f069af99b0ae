#pragma once
// `home` and `files`: the dashboard, in the browser's language.
#include "web/router.hpp"

#include <optional>
#include <string>
#include <vector>

// "zh_cn" when any comma-separated piece of Accept-Language contains
// "zh-Hans", "zh" or "zh-CN"; "en" otherwise (and without the header).
std::string language_folder(const RequestSnapshot& snapshot);

// For mounting under "/". `asset_dir`: a folder that replaces the embedded dashboard.
std::vector<Route> file_routes(std::optional<std::string> asset_dir = std::nullopt);

// Process-wide, once at start-up: the bundle's lookup lines go to standard
// output when someone reads it (they are a page load's, too many for the file).
void log_bundle_lookups() noexcept;
