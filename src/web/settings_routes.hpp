#pragma once
#include "common/error.hpp"
#include "store/settings.hpp"
#include "web/router.hpp"

#include <string>
#include <string_view>
#include <vector>

// `settings_get` and `settings_post`, for mounting under "/settings".
// `build_time` is shown on the page.
std::vector<Route> settings_routes(std::string build_time);

// Stop and join the event link, store the row, start the link again (also when
// storing failed). Restarts are serialised.
Result<void> save_settings(std::string_view ip, const Settings& settings);
