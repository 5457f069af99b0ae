/*
 * Turns mounted routes into lists of path segments and finds the handler for each request. A
 * request meets the gate first, then the matching routes in rank order until one accepts; upgrade
 * paths sit in a table of their own, which the server core asks. Nothing here locks, and dispatch
 * holds pointers into the route table, so mounting, upgrades and the gate must be set before
 * serving starts.
 */
#include "http/router.hpp"

#include "common/log.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <exception>
#include <unordered_map>

const std::string* RequestSnapshot::header(std::string_view name) const { return find_header(headers, name); }

RequestSnapshot RequestSnapshot::of(const Request& request) {
    RequestSnapshot snap;
    snap.uri = request.target;
    snap.headers.reserve(request.headers.size());
    // A few headers are looked up in place; many (a hostile request may send
    // thousands) through an index, so the copy stays linear.
    constexpr std::size_t few = 32;
    // Lower-case name to position in snap.headers.
    std::unordered_map<std::string, std::size_t> index;
    if (request.headers.size() > few) index.reserve(request.headers.size());
    for (const auto& header : request.headers) {
        // Plain references, not a structured binding: clang before 16 can't capture one in a lambda.
        const std::string& name = header.first;
        const std::string& value = header.second;
        if (request.headers.size() > few) {
            // The size passed is the slot a new name is about to take. A repeated name keeps its
            // first slot and gets the later spelling and value: "A: 1", "B: 2", "a: 3" become "a:
            // 3", "B: 2".
            auto [at, fresh] = index.try_emplace(to_lower(name), snap.headers.size());
            if (fresh)
                snap.headers.emplace_back(name, value);
            else
                snap.headers[at->second] = {name, value};
            continue;
        }
        auto same = std::find_if(snap.headers.begin(), snap.headers.end(),
                                 [&](const auto& h) { return iequals(h.first, name); });
        if (same == snap.headers.end())
            snap.headers.emplace_back(name, value);
        else
            *same = {name, value};
    }
    return snap;
}

void Router::mount(std::string mount_point, std::vector<Route> routes) {
    for (auto& route : routes) {
        Compiled c;
        route.mount = mount_point;
        for (auto part : split_path(mount_point)) c.fixed.emplace_back(part);
        for (auto part : split_path(route.path)) {
            // More than four characters means the tail has a name: "<a..>" is a tail, "<..>" a
            // fixed segment. The tail's place isn't recorded; whatever follows the fixed segments
            // is taken for it, so it belongs last in the path.
            if (part.size() > 4 && part.front() == '<' && part.ends_with("..>"))
                c.has_tail = true;
            else
                c.fixed.emplace_back(part);
        }
        c.route = std::move(route);
        routes_.push_back(std::move(c));
    }
    // Stable: equal ranks keep the order of mounting.
    std::stable_sort(routes_.begin(), routes_.end(),
                     [](const Compiled& a, const Compiled& b) { return a.route.rank < b.route.rank; });
}

// The segments are views into request.target, so they hold only as long as the request does.
std::vector<const Router::Compiled*> Router::matching(const Request& request,
                                                      std::vector<std::string_view>& segments) const {
    std::vector<const Compiled*> out;
    std::string_view path = target_path(request.target);
    if (path.empty() || path.front() != '/') return out;
    segments = split_path(path);
    // Only the comparison changes; the handler still sees HEAD.
    const std::string_view method = request.method == "HEAD" ? std::string_view("GET") : request.method;
    for (const auto& c : routes_) {
        if (c.route.method != method) continue;
        if (segments.size() < c.fixed.size()) continue;
        // A tail needs at least one segment: "/api/<path..>" takes "/api/x" but not "/api".
        // Without a tail the counts must be equal.
        if (c.has_tail ? segments.size() == c.fixed.size() : segments.size() != c.fixed.size()) continue;
        // Fixed segments are compared undecoded, so "/%61pi" does not match "/api".
        if (!std::equal(c.fixed.begin(), c.fixed.end(), segments.begin())) continue;
        out.push_back(&c);
    }
    return out;
}

// The server core also calls this before it reads a body, so the gate may be asked twice about one
// request.
Router::Refusal Router::screen(const Request& request) const {
    if (!gate_) return {};
    Refusal refusal = gate_(request);
    if (refusal.status != 0)
        log_line("refused " + request.method + " " + request.target + " from " + request.peer_ip + ": " + refusal.why,
                 LogFlood::request);
    return refusal;
}

void Router::dispatch(const Request& request, Reply reply) const {
    if (const Refusal refusal = screen(request); refusal.status != 0) return reply(error_page(refusal.status));
    std::vector<std::string_view> segments;
    for (const auto* c : matching(request, segments)) {
        PathTail tail;
        if (c->has_tail) {
            auto cleaned = clean_tail({segments.begin() + static_cast<std::ptrdiff_t>(c->fixed.size()), segments.end()});
            if (!cleaned) continue;  // refused tail: the route declines
            tail = std::move(*cleaned);
        }
        try {
            // The handler gets a copy of `reply`, which leaves this one usable for the next route,
            // the 404 or the 500. The tail lives only for this turn of the loop, so a handler that
            // answers later must copy what it needs.
            if (c->route.handler && c->route.handler(RouteInput{request, tail}, reply)) return;
        } catch (const std::exception& e) {
            log_line("handler " + c->route.name + " failed: " + e.what());
            // The server's Reply ignores a second call, so a handler that answered and then threw
            // still sends one response.
            reply(error_page(500));
            return;
        } catch (...) {
            log_line("handler " + c->route.name + " failed");
            reply(error_page(500));
            return;
        }
    }
    reply(error_page(404));
}

void Router::upgrade(std::string path, UpgradeRoute route) { upgrades_.emplace_back(std::move(path), std::move(route)); }

const UpgradeRoute* Router::upgrade_for(std::string_view path) const noexcept {
    for (const auto& [at, route] : upgrades_)
        if (at == path) return &route;
    return nullptr;
}
