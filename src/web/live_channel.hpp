#pragma once
// The pages' push channel: a WebSocket at /live on which the server sends the
// hub's messages (JSON text) to every open page.
#include "web/server.hpp"

class LiveHub;

inline constexpr const char* live_path = "/live";

// What the server hands a connection that asked for /live.
UpgradeRoute live_route(LiveHub& hub);
