#pragma once
// `home` and `files`: the dashboard, in the browser's language.
#include "common/words.hpp"
#include "http/router.hpp"

#include <optional>
#include <string>
#include <vector>

// "zh_cn" when Accept-Language prefers Chinese to English: a piece that
// contains "zh" (zh-Hans, zh-CN, zh-TW ...) and weighs more than every piece
// that names English ("en", "en-US" ...), or comes first at the same weight;
// a header that names Chinese only is Chinese. "en" otherwise (and without
// the header).
std::string language_folder(const RequestSnapshot& snapshot);

// The same choice for the add-on's own words in an answer.
Language request_language(const Request& request);

// For mounting under "/". `asset_dir`: a folder that replaces the embedded dashboard.
std::vector<Route> file_routes(std::optional<std::string> asset_dir = std::nullopt);

// Process-wide, once at start-up: the bundle's lookup lines go to standard
// output when someone reads it (they are a page load's, too many for the file).
void log_bundle_lookups() noexcept;
