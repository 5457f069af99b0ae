#pragma once
// The HTTP/1.1 server core: listens on the endpoint it is given, serves each
// connection asynchronously on a pool of threads and hands requests to a Router.
#include "common/error.hpp"
#include "web/router.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

struct ServerLimits {
    std::size_t header_bytes = 64 * 1024;        // 431 above
    std::size_t body_bytes = 16 * 1024 * 1024;   // 413 above
    std::chrono::seconds keep_alive{5};          // idle time before a kept connection is closed
    std::chrono::seconds transfer{30};           // a request's body, or a response, must move within this
    // What the request bodies held at one time may take together (503 above):
    // bytes count as they arrive; a client that waits for the go-ahead
    // (Expect: 100-continue) has its announced length reserved before it.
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
