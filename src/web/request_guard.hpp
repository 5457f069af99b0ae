#pragma once
// The doors of the local server: which requests it takes at all. The dashboard
// is always same-origin and reached by an address or a name of this PC, so
// other sites' pages (directly, or by rebinding a name of theirs to this PC)
// are turned away before any route runs.
#include "web/router.hpp"

#include <string>
#include <vector>

// Whether `host` (a name, an IPv4 address or a bracketed IPv6 address) names
// this PC: "localhost", a loopback or unspecified address, or one of `own_names`.
bool names_this_pc(std::string_view host, const std::vector<std::string>& own_names);

class RequestGuard {
public:
    // `own_names`: this PC's host names, lower case ("localhost" and IP
    // literals are always accepted).
    explicit RequestGuard(std::vector<std::string> own_names) : own_names_(std::move(own_names)) {}

    // Status 0 lets the request through.
    Router::Refusal check(const Request& request) const;

private:
    std::vector<std::string> own_names_;
};
