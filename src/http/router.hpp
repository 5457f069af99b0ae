#pragma once
// Routes by method and path pattern under mount points, tried in rank order;
// a route may decline and pass the request on to the next one.
#include "http/http_types.hpp"
#include "http/segments.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Owned copy of what handlers need of a request: the target as received and
// one entry per header name (compared without letter case, the last one wins).
struct RequestSnapshot {
    std::string uri;
    HeaderList headers;
    const std::string* header(std::string_view name) const;
    static RequestSnapshot of(const Request& request);
};

// Hands the response back; may be called later, from any thread, exactly once.
using Reply = std::function<void(Response)>;

struct RouteInput {
    const Request& request;
    const PathTail& tail;  // empty for routes without a tail parameter
};

// Returns false to decline (then `reply` must not be called), true once it has
// answered or will answer through `reply`.
using Handler = std::function<bool(const RouteInput&, Reply)>;

// A connection that leaves HTTP (http/handover.hpp), for the route that takes it.
struct Handover;
using UpgradeRoute = std::function<void(std::unique_ptr<Handover>)>;

struct Route {
    std::string name;
    std::string method;  // "GET" or "POST"; HEAD is served by GET routes
    std::string mount;   // "/api"
    std::string path;    // "/", "/<path..>"
    int rank = 0;
    Handler handler;
};

class Router {
public:
    void mount(std::string mount_point, std::vector<Route> routes);
    // A GET for `path` that asks for a WebSocket and passes the gate goes to
    // `route` with its connection, on the connection's runtime. Without it
    // such a request is an ordinary GET.
    void upgrade(std::string path, UpgradeRoute route);
    const UpgradeRoute* upgrade_for(std::string_view path) const noexcept;

    // Runs before any route: a refusal answers the request with its status
    // (and says why in the log).
    struct Refusal {
        int status = 0;  // 0: let the request through
        std::string why;
    };
    using Gate = std::function<Refusal(const Request&)>;
    void gate(Gate gate) { gate_ = std::move(gate); }
    // The gate's answer for a request (its head is enough), said in the log
    // when it refuses. dispatch() asks it first.
    Refusal screen(const Request& request) const;

    // Runs the matching routes in rank order. Answers 404 when none matches or
    // all decline, 500 when a handler throws. `reply` gets the response before
    // the response hook; the server applies it.
    void dispatch(const Request& request, Reply reply) const;

private:
    struct Compiled {
        Route route;
        std::vector<std::string> fixed;  // fixed segments, mount included
        bool has_tail = false;
    };
    std::vector<const Compiled*> matching(const Request& request, std::vector<std::string_view>& segments) const;
    std::vector<Compiled> routes_;
    std::vector<std::pair<std::string, UpgradeRoute>> upgrades_;
    Gate gate_;
};
