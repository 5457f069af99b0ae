#pragma once
// The doors of the local server: which requests it takes at all. The dashboard
// is always same-origin and reached by an address or a name of this PC, so
// other sites' pages (directly, or by rebinding a name of theirs to this PC)
// are turned away before any route runs.
#include "web/router.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Whether `host` (a name, an IPv4 address or a bracketed IPv6 address) names
// this PC: "localhost", a loopback or unspecified address, one of `own_names`,
// or one of `own_addresses` (raw bytes, as platform::own_addresses gives them).
// IPv4 is read as the system's resolver reads it, so "127.1", "2130706433",
// "0x7f000001" and "0177.0.0.1" are all 127.0.0.1.
bool names_this_pc(std::string_view host, const std::vector<std::string>& own_names,
                   const std::vector<std::string>& own_addresses = {});

// An IPv4 address in any form the resolver takes (inet_aton's): one to four
// parts, each decimal, octal (leading 0) or hexadecimal (0x), the last one
// filling the bytes that are left. In host order.
std::optional<std::uint32_t> resolver_ipv4(std::string_view text) noexcept;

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
