#pragma once
#include "web/router.hpp"

#include <string>
#include <vector>

// `settings_get` and `settings_post`, for mounting under "/settings".
// `build_time` is shown on the page.
std::vector<Route> settings_routes(std::string build_time);
