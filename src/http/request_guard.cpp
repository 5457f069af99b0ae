#include "http/request_guard.hpp"

#include "common/text.hpp"
#include "http/segments.hpp"

#include <algorithm>

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>

namespace {

// The routes that act on the machine or on the stored settings, or tell of them.
bool is_guarded_path(std::string_view target) {
    const auto segments = split_path(target_path(target));
    return !segments.empty() &&
           (segments.front() == "api" || segments.front() == "settings" || segments.front() == "status" ||
            segments.front() == "live" || segments.front() == "log");
}

// The host of a Host header's value (port and IPv6 brackets dropped); empty
// when it is not host[:port].
std::string_view host_of(std::string_view value, bool* ip_literal) {
    *ip_literal = false;
    if (value.starts_with('[')) {
        const std::size_t close = value.find(']');
        if (close == std::string_view::npos) return {};
        const std::string_view rest = value.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return {};
        const std::string_view inside = value.substr(1, close - 1);
        *ip_literal = static_cast<bool>(boost::urls::parse_ipv6_address(inside));
        return *ip_literal ? inside : std::string_view();
    }
    const std::string_view host = value.substr(0, value.find(':'));
    if (value.size() > host.size()) {
        const std::string_view port = value.substr(host.size() + 1);
        for (char c : port)
            if (c < '0' || c > '9') return {};
    }
    *ip_literal = static_cast<bool>(boost::urls::parse_ipv4_address(host));
    return host;
}

bool is_own_name(std::string_view host, const std::vector<std::string>& own_names) {
    while (!host.empty() && host.back() == '.') host.remove_suffix(1);
    // The loopback names that systems' hosts files carry, and RFC 6761's
    // *.localhost.
    for (std::string_view loopback : {"localhost", "localhost.localdomain", "ip6-localhost", "ip6-loopback"})
        if (iequals(host, loopback)) return true;
    if (host.size() > 10 && iequals(host.substr(host.size() - 10), ".localhost")) return true;
    for (const auto& name : own_names)
        if (iequals(host, name)) return true;
    return false;
}

}  // namespace

std::optional<std::uint32_t> resolver_ipv4(std::string_view text) noexcept {
    std::uint64_t parts[4] = {};
    std::size_t count = 0;
    std::size_t at = 0;
    for (;;) {
        if (count == 4 || at >= text.size()) return std::nullopt;
        unsigned base = 10;
        if (text[at] == '0') {
            base = 8;
            ++at;
            if (at < text.size() && (text[at] == 'x' || text[at] == 'X')) {
                base = 16;
                ++at;
            }
        } else if (text[at] < '1' || text[at] > '9') {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        while (at < text.size() && text[at] != '.') {
            const char c = text[at++];
            unsigned digit;
            if (c >= '0' && c <= '9')
                digit = static_cast<unsigned>(c - '0');
            else if (base == 16 && c >= 'a' && c <= 'f')
                digit = static_cast<unsigned>(c - 'a' + 10);
            else if (base == 16 && c >= 'A' && c <= 'F')
                digit = static_cast<unsigned>(c - 'A' + 10);
            else
                return std::nullopt;
            if (digit >= base) return std::nullopt;
            value = value * base + digit;
            if (value > 0xffffffffu) return std::nullopt;
        }
        parts[count++] = value;
        if (at == text.size()) break;
        ++at;  // the dot; a part must follow it
    }
    // Every part but the last is one byte; the last fills what is left.
    std::uint32_t address = 0;
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (parts[i] > 0xff) return std::nullopt;
        address |= static_cast<std::uint32_t>(parts[i]) << (24 - 8 * i);
    }
    const unsigned last_bits = 32 - 8 * static_cast<unsigned>(count - 1);
    if (last_bits < 32 && parts[count - 1] >> last_bits) return std::nullopt;
    return address | static_cast<std::uint32_t>(parts[count - 1]);
}

bool names_this_pc(std::string_view host, const std::vector<std::string>& own_names,
                   std::span<const platform::Address> own_addresses) {
    namespace ip = boost::asio::ip;
    // "127.0.0.1." is the same address to the resolver.
    std::string_view v4_text = host;
    if (v4_text.ends_with('.')) v4_text.remove_suffix(1);
    if (auto v4 = resolver_ipv4(v4_text)) return platform::is_this_pc(ip::make_address_v4(*v4), own_addresses);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        auto v6 = boost::urls::parse_ipv6_address(host.substr(1, host.size() - 2));
        if (!v6) return false;
        const auto b = v6->to_bytes();
        // The old IPv4-compatible ::a.b.c.d, which some systems still route as IPv4.
        if (!v6->is_loopback() && std::all_of(b.begin(), b.begin() + 12, [](unsigned char c) { return c == 0; }))
            return platform::is_this_pc(ip::make_address_v4(ip::address_v4::bytes_type{b[12], b[13], b[14], b[15]}), own_addresses);
        return platform::is_this_pc(ip::make_address_v6(b), own_addresses);
    }
    return is_own_name(host, own_names);
}

namespace {

// A connection's peer from its text, IPv4 inside IPv6 as IPv4; none when it
// is no address (nor one with a zone, which no address of this PC is listed with).
std::optional<platform::Address> peer_address(std::string_view text) {
    namespace ip = boost::asio::ip;
    if (auto v4 = boost::urls::parse_ipv4_address(text)) return ip::make_address_v4(v4->to_bytes());
    auto v6 = boost::urls::parse_ipv6_address(text);
    if (!v6) return std::nullopt;
    const auto address = ip::make_address_v6(v6->to_bytes());
    if (address.is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, address);
    return address;
}

}  // namespace

bool peer_is_this_pc(std::string_view peer_ip, std::span<const platform::Address> own_addresses) {
    const auto peer = peer_address(peer_ip);
    return peer && !peer->is_unspecified() && platform::is_this_pc(*peer, own_addresses);
}

bool may_change_machine_address(std::string_view peer_ip, std::span<const platform::Address> own_addresses,
                                std::span<const platform::Address> machine_addresses) {
    if (peer_is_this_pc(peer_ip, own_addresses)) return true;
    const auto peer = peer_address(peer_ip);
    return peer && std::find(machine_addresses.begin(), machine_addresses.end(), *peer) != machine_addresses.end();
}

Router::Refusal RequestGuard::check(const Request& request) const {
    const std::string* host = nullptr;
    const std::string *origin = nullptr, *site = nullptr, *mode = nullptr, *dest = nullptr;
    int hosts = 0;
    for (const auto& [name, value] : request.headers) {
        if (iequals(name, "Host")) {
            host = &value;
            ++hosts;
        } else if (iequals(name, "Origin")) {
            origin = &value;
        } else if (iequals(name, "Sec-Fetch-Site")) {
            site = &value;
        } else if (iequals(name, "Sec-Fetch-Mode")) {
            mode = &value;
        } else if (iequals(name, "Sec-Fetch-Dest")) {
            dest = &value;
        }
    }
    if (hosts > 1) return {400, "more than one Host header"};
    if (!host && request.version >= 11) return {400, "no Host header"};
    if (host) {
        bool ip_literal = false;
        const std::string_view name = host_of(trim_blanks(*host), &ip_literal);
        if (name.empty()) return {400, "a Host header that is not host[:port]"};
        if (!ip_literal && !is_own_name(name, own_names_)) return {403, "a request for another host"};
    }
    if (!is_guarded_path(request.target)) return {};

    // Fetch Metadata: another site's page may open the dashboard's addresses
    // as a page of their own, but may not fetch, post or embed them.
    if (site && iequals(trim_blanks(*site), "cross-site") &&
        !(mode && iequals(trim_blanks(*mode), "navigate") && dest && iequals(trim_blanks(*dest), "document")))
        return {403, "a cross-site request"};
    // Browsers name the posting page's origin; this server's own pages are at
    // the address the browser asked for.
    const bool foreign = origin && (!host || !iequals(trim_blanks(*origin), "http://" + std::string(trim_blanks(*host))));
    if (request.method == "POST" && foreign) return {403, "a form or call posted from another origin"};
    // A browser names the page that opens a WebSocket, and no Fetch Metadata
    // need come with it: another site's page may not listen to the link.
    if (foreign && target_path(request.target) == "/live") return {403, "a WebSocket opened from another origin"};
    return {};
}
