#pragma once
// The server's own view of a request and a response, free of the HTTP library,
// so routes and handlers can be tested without sockets.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace boost::asio {
class io_context;
}

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The first header of that name (compared without letter case), or null.
const std::string* find_header(const HeaderList& headers, std::string_view name) noexcept;

struct Request {
    std::string method;  // as received: "GET", "HEAD", "POST", ...
    std::string target;  // origin form as received, query included
    HeaderList headers;  // in order of arrival, names as received
    std::string body;
    std::string peer_ip;  // text form of the connection's remote address
    // The single-threaded runtime serving this connection; handlers that wait
    // on the network continue there. Null outside a real server.
    boost::asio::io_context* io = nullptr;
    unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
    // Where a handler that waits on the network, on `io`, leaves what stops
    // that wait: the server calls it there if the browser closes its
    // connection before the answer. Null outside a real server.
    std::function<void()>* on_abandon = nullptr;
};

struct Response {
    int status = 200;
    HeaderList headers;
    std::string body;
    // Bytes that live as long as the program (the bundle): sent in place of
    // `body`, without a copy.
    std::optional<std::string_view> static_body;
    // Kept for as long as the response is: what `body` counts against (a share
    // of a memory budget), given back once the body is sent.
    std::shared_ptr<const void> hold;

    std::string_view body_bytes() const noexcept { return static_body ? *static_body : std::string_view(body); }

    // Replaces every header of that name (compared without letter case).
    void set_header(std::string_view name, std::string value);
    const std::string* header(std::string_view name) const;
};

std::string_view reason_phrase(int status) noexcept;

// The server's default page for an error status, as text/html.
Response error_page(int status);

// The response hook: switches caching off on every response the server sends.
void Dummy(Response& response);

// Beside the hook, on every response: no page of another origin may frame this
// one. A framed page is same-origin with the add-on, so its calls pass the
// doors, and one click on it, laid invisible over another site's bait, is the
// operator's. `frame-ancestors` for the browsers that read it, X-Frame-Options
// for those that don't.
inline constexpr std::string_view frame_policy_header = "Content-Security-Policy";
inline constexpr std::string_view frame_policy = "frame-ancestors 'self'";
inline constexpr std::string_view frame_options_header = "X-Frame-Options";
inline constexpr std::string_view frame_options = "SAMEORIGIN";
void forbid_framing(Response& response);

// The part of the target before '?'.
std::string_view target_path(std::string_view target) noexcept;
