#pragma once
// Small helpers that several integration tests share.
#include "machine/link/ws_link.hpp"

#include <string>

// A raw HTTP/1.1 POST of the settings form.
inline std::string form_post(const std::string& body, const std::string& extra_headers = "",
                             const std::string& type = "application/x-www-form-urlencoded") {
    return "POST /settings HTTP/1.1\r\nHost: localhost:8082\r\nContent-Type: " + type + "\r\n" + extra_headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// How often `what` occurs in `text`, overlaps included.
inline int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Stops the event link and waits for it, as a restart does before it starts again.
inline void stop_link(EventLink& link) {
    auto restarts = link.lock_ws_restarts();
    link.stop_ws_loop();
    link.join_ws_loop();
}
