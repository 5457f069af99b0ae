#pragma once
// The local server as the program runs it: the route table and its start.
#include "http/router.hpp"
#include "web/server_context.hpp"

#include <cstdint>
#include <string>

// The port of the dashboard, the settings form and the pass-through.
constexpr std::uint16_t local_server_port = 8082;

// The routes, mounted under "/api", "/settings", "/status" and "/" in that order.
Router make_router(ServerContext& context);

// Twice the number of logical processors.
unsigned worker_threads();

// Listens on address:port (for an IPv4 address, on [::1]:port as well, unless
// the system has no IPv6 loopback), creates the settings table (on failure the
// files are served all the same), then serves until the process ends. Returns
// only when the server can't listen on either address, having closed both.
// Either failure is logged and told.
void serve_local(ServerContext& context, const std::string& address, std::uint16_t port);

// The server thread's body: all IPv4 interfaces, port 8082.
void run_server(ServerContext& context);
