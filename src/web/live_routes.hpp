#pragma once
// The pages' push channel: a WebSocket at /live on which the server sends the
// hub's messages (JSON text) to every open page.
#include "http/server.hpp"

#include <cstddef>

class LiveHub;

inline constexpr const char* live_path = "/live";

// Messages waiting for one page; a page that reads none of that many is
// dropped rather than growing without bound (it reopens and is greeted anew).
inline constexpr std::size_t live_queue_limit = 64;

// What the server hands a connection that asked for /live.
UpgradeRoute live_route(LiveHub& hub);
