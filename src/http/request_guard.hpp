#pragma once
// The doors of the local server: which requests it takes at all. The dashboard
// is always same-origin and reached by an address or a name of this PC, so
// other sites' pages (directly, or by rebinding a name of theirs to this PC)
// are turned away before any route runs.
#include "platform/network.hpp"
#include "http/router.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Whether `host` (a name, an IPv4 address or a bracketed IPv6 address) names
// this PC: "localhost", one of `own_names`, or an address that
// platform::is_this_pc takes with `own_addresses`. IPv4 is read as the
// system's resolver reads it, so "127.1", "2130706433", "0x7f000001" and
// "0177.0.0.1" are all 127.0.0.1.
bool names_this_pc(std::string_view host, const std::vector<std::string>& own_names,
                   std::span<const platform::Address> own_addresses = {});

// Whether `peer_ip`, the connection's own peer, is this PC: an address that
// platform::is_this_pc takes with `own_addresses`, but never the unspecified
// one, which no connection comes from.
bool peer_is_this_pc(std::string_view peer_ip, std::span<const platform::Address> own_addresses);

// Whether a save of the machine's address may come from `peer_ip`, the
// connection's own peer (never a header, which any client can write): this
// PC (as peer_is_this_pc) or the machine itself (one of `machine_addresses`,
// the stored host's). Anyone else on the network could otherwise aim every
// operator's dashboard, and this PC's loopback services, at a machine of
// their own.
bool may_change_machine_address(std::string_view peer_ip, std::span<const platform::Address> own_addresses,
                                std::span<const platform::Address> machine_addresses);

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
