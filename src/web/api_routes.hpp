#pragma once
#include "common/words.hpp"
#include "machine/http/client.hpp"
#include "machine/http/machine_access.hpp"
#include "http/router.hpp"

#include <string>
#include <string_view>
#include <vector>

class LinkStatusBoard;

// `api_v3` (GET) and `api_v3_p` (POST), for mounting under "/api". A call runs
// on its connection's runtime and holds no thread while the machine is slow.
// `status`, when given, keeps the latest failed call until one succeeds.
std::vector<Route> api_routes(const MachineAccess& machine, ExchangeLimits limits = {},
                              LinkStatusBoard* status = nullptr);

// What a browser is told when a call fails, in plain words: the machine's
// address ("host:port", empty when even that could not be read), what kind of
// failure it was and the step's own text.
std::string call_failure_text(std::string_view machine, const Error& why, Language language = Language::en);
