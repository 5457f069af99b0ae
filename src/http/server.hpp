#pragma once
// The HTTP/1.1 server core: listens on the endpoint it is given, serves each
// connection asynchronously on a pool of threads and hands requests to a Router.
#include "common/error.hpp"
#include "http/router.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// A request body that brings no new byte for this long ends its connection:
// an upload that stopped holds no connection for the whole transfer limit.
inline constexpr std::chrono::seconds body_idle_limit{10};

struct ServerLimits {
    std::size_t header_bytes = 64 * 1024;        // 431 above
    std::size_t body_bytes = 16 * 1024 * 1024;   // 413 above
    std::chrono::seconds keep_alive{5};          // idle time before a kept connection is closed
    std::chrono::seconds transfer{30};           // a request's body, or a response, must move within this
    std::chrono::seconds body_idle{body_idle_limit};
    // What the request bodies held at one time may take together (503 above):
    // bytes count as they arrive, also for a client that waits for the go-ahead
    // (Expect: 100-continue), so that announced lengths lock nobody out.
    std::size_t bodies_total = 64 * 1024 * 1024;
};

class HttpServer {
public:
    // Binds and listens; port 0 picks a free one. `threads` worker threads
    // will serve, each with its own runtime.
    static Result<std::unique_ptr<HttpServer>> listen(const std::string& address, std::uint16_t port,
                                                      unsigned threads, ServerLimits limits = {});
    ~HttpServer();

    std::uint16_t port() const noexcept;

    // Listens on `address` as well, on the same port; before serve(). False
    // when the system has no such address (no IPv6, say).
    Result<bool> add_listener(const std::string& address);

    // Serves on the worker threads (the calling one among them) until stop().
    void serve(const Router& router);
    void stop() noexcept;

    struct Impl;

private:
    explicit HttpServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};
