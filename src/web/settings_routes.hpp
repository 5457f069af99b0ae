#pragma once
#include "common/error.hpp"
#include "store/settings.hpp"
#include "web/server_context.hpp"
#include "http/router.hpp"

#include <string>
#include <string_view>
#include <vector>

// `settings_get` and `settings_post`, for mounting under "/settings". Saves
// run on the context's queue of saves.
std::vector<Route> settings_routes(ServerContext& context);

// Stop and join the event link, store the row, start the link again (also when
// storing failed). Restarts are serialised.
Result<void> save_settings(SettingsStore& store, EventLink& link, std::string_view ip, const Settings& settings);
