#pragma once
#include "machine/http/client.hpp"
#include "machine/http/machine_access.hpp"
#include "web/router.hpp"

#include <vector>

// `api_v3` (GET) and `api_v3_p` (POST), for mounting under "/api". A call runs
// on its connection's runtime and holds no thread while the machine is slow.
std::vector<Route> api_routes(const MachineAccess& machine, ExchangeLimits limits = {});
