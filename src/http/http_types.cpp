/*
 * Header lookup, stock error pages and the headers stamped on answers. Names are compared without
 * letter case throughout. The server core runs the two stamping functions on a response just
 * before writing it out, after the route has set its own headers, so theirs get the last word.
 */
#include "http/http_types.hpp"

#include "common/text.hpp"

#include <algorithm>

void Response::set_header(std::string_view name, std::string value) {
    std::erase_if(headers, [&](const auto& h) { return iequals(h.first, name); });
    headers.emplace_back(std::string(name), std::move(value));
}

// The pointer leads into the list and holds only until the list changes.
const std::string* find_header(const HeaderList& headers, std::string_view name) noexcept {
    for (const auto& h : headers)
        if (iequals(h.first, name)) return &h.second;
    return nullptr;
}

const std::string* Response::header(std::string_view name) const { return find_header(headers, name); }

std::string_view reason_phrase(int status) noexcept {
    switch (status) {
        case 200: return "OK";
        case 303: return "See Other";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 408: return "Request Timeout";
        case 413: return "Payload Too Large";
        case 422: return "Unprocessable Entity";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Unknown";
    }
}

Response error_page(int status) {
    // Only a number and a fixed phrase go into the page, so nothing needs HTML escaping: 404 gives
    // "404 Not Found".
    const std::string title = std::to_string(status) + " " + std::string(reason_phrase(status));
    Response r;
    r.status = status;
    r.set_header("Content-Type", "text/html; charset=utf-8");
    r.body = "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>" + title +
             "</title></head>\n<body><h1>" + title + "</h1></body>\n</html>\n";
    return r;
}

void Dummy(Response& response) {
    response.set_header("Expires", "0");
    response.set_header("Cache-Control", "no-cache, no-store, must-revalidate");
}

void forbid_framing(Response& response) {
    response.set_header(frame_options_header, std::string(frame_options));
    // A policy of the route's own stays whole: a browser enforces every policy given.
    for (const auto& [name, value] : response.headers)
        if (iequals(name, frame_policy_header) && value == frame_policy) return;
    // Appended, since set_header would erase a policy the route gave itself. The check above keeps
    // a second call from adding a duplicate.
    response.headers.emplace_back(std::string(frame_policy_header), std::string(frame_policy));
}

std::string_view target_path(std::string_view target) noexcept {
    // Without a '?', find gives npos and substr returns the whole target; "/log?x=1" gives "/log".
    return target.substr(0, target.find('?'));
}
