#pragma once
// The dashboard's /api/ calls, passed on one to one to the machine.
#include "machine/http/client.hpp"
#include "web/router.hpp"

#include <vector>

// `api_v3` (GET) and `api_v3_p` (POST), for mounting under "/api". A call runs
// on its connection's runtime and holds no thread while the machine is slow.
std::vector<Route> api_routes(ExchangeLimits limits = {});

// The machine's answer to a POST, re-written compactly with object keys in
// ascending order; an error when it is empty or not one JSON document.
// `pretty` receives the indented rendering for the diagnostics when not null.
Result<std::string> compact_json(const std::string& body, std::string* pretty);

// Whether a browser header may be copied onto the forwarded POST.
bool valid_header_name(std::string_view name) noexcept;
bool valid_header_value(std::string_view value) noexcept;
