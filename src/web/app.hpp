#pragma once
// The local server as the program runs it: the route table and its start.
#include "machine/http/client.hpp"
#include "web/router.hpp"

#include <cstdint>
#include <functional>
#include <string>

constexpr std::uint16_t local_server_port = 8082;

// The six routes, mounted under "/api", "/settings" and "/" in that order;
// `machine` bounds the pass-through's exchanges.
Router make_router(const std::string& build_time, ExchangeLimits machine = {});

// Twice the number of logical processors.
unsigned worker_threads();

// What the operator must be told: "error: " and the reason.
using TellOperator = std::function<void(const std::string& text)>;

// Listens on address:port, creates the settings table (on failure the files are
// served all the same), then serves until the process ends. Returns only when
// the server can't listen. Either failure is logged and told.
void serve_local(const std::string& address, std::uint16_t port, const std::string& build_time,
                 const TellOperator& tell);

// The server thread's body: all IPv4 interfaces, port 8082. `build_time` is
// shown on the settings page.
void run_server(const std::string& build_time, const TellOperator& tell);
