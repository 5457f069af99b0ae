#pragma once
// The support log for this PC: GET /log.
#include "http/router.hpp"

#include <cstddef>
#include <vector>

class ServerContext;

// `log` (GET), for mounting under "/log": the log file's last 256 KiB as plain
// text, from the start of a line, for support to read on this PC (another PC
// gets 403). Only a file the writer would write is read; anything else at its
// path answers 404 saying what it is.
std::vector<Route> log_routes(ServerContext& context);
inline constexpr std::size_t log_route_bytes = 256 * 1024;
