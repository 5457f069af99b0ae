/*
 * Decides from a request's headers and target whether it may go on, and whether an address or host
 * name means this PC. RequestGuard::check tests the Host header for every path, then Fetch
 * Metadata and Origin for guarded paths; the first failing test gives the status and reason. The
 * free functions reduce addresses to raw bytes, 4 or 16 long in network order, and compare those
 * with own_addresses; other host names are compared as text. Apart from the guard's list of names,
 * no state is kept between calls.
 */
#include "web/request_guard.hpp"

#include "common/text.hpp"
#include "web/segments.hpp"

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
        // "[::1]:8080" has its closing bracket at index 4: inside is "::1" and rest is ":8080".
        // Anything but a colon right after the bracket makes the value malformed.
        const std::size_t close = value.find(']');
        if (close == std::string_view::npos) return {};
        const std::string_view rest = value.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return {};
        const std::string_view inside = value.substr(1, close - 1);
        *ip_literal = static_cast<bool>(boost::urls::parse_ipv6_address(inside));
        return *ip_literal ? inside : std::string_view();
    }
    // Without a colon, find gives npos and the whole value is the host. A bare "::1" gives an
    // empty host and the port text ":1", which fails the digit test; IPv6 therefore needs its
    // brackets. "localhost:" with no digits is accepted.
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
    // ".localhost" is 10 characters, so a longer host has at least one before it: "app.localhost"
    // (13) is compared from index 3.
    if (host.size() > 10 && iequals(host.substr(host.size() - 10), ".localhost")) return true;
    for (const auto& name : own_names)
        if (iequals(host, name)) return true;
    return false;
}

}  // namespace

// Reads the parts from left to right, then packs them. Empty text, a fifth part, an empty part, a
// trailing dot or a digit outside the part's base gives nothing, which lets names_this_pc go on to
// try "pc1" as a name.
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
            // Checked after each digit, so value is at most 0xffffffff before the next
            // multiplication and 64 bits can't overflow, however long the part is.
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
    // The last part has 32, 24, 16 or 8 bits for one to four parts. "127.1" puts 127 in the top
    // byte and 1 in the lower 24 bits, giving 0x7f000001. "1.2.65536" has 16 bits left and fails,
    // since 65536 >> 16 is 1.
    const unsigned last_bits = 32 - 8 * static_cast<unsigned>(count - 1);
    if (last_bits < 32 && parts[count - 1] >> last_bits) return std::nullopt;
    return address | static_cast<std::uint32_t>(parts[count - 1]);
}

bool names_this_pc(std::string_view host, const std::vector<std::string>& own_names,
                   const std::vector<std::string>& own_addresses) {
    // The size is compared too, so a 4-byte address can't match part of a 16-byte one. The cast
    // matters where char is signed: a byte above 127 would be negative and never equal its
    // unsigned twin.
    auto is_own = [&](const unsigned char* bytes, std::size_t size) {
        for (const auto& own : own_addresses)
            if (own.size() == size && std::equal(own.begin(), own.end(), bytes,
                                                 [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; }))
                return true;
        return false;
    };
    // "127.0.0.1." is the same address to the resolver.
    std::string_view v4_text = host;
    if (v4_text.ends_with('.')) v4_text.remove_suffix(1);
    if (auto v4 = resolver_ipv4(v4_text)) {
        // The value is in host order and own_addresses in network order, so the top byte goes
        // first: 0x7f000001 becomes 127, 0, 0, 1.
        const unsigned char bytes[4] = {static_cast<unsigned char>(*v4 >> 24), static_cast<unsigned char>(*v4 >> 16),
                                        static_cast<unsigned char>(*v4 >> 8), static_cast<unsigned char>(*v4)};
        return bytes[0] == 127 || *v4 == 0 || is_own(bytes, 4);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        auto v6 = boost::urls::parse_ipv6_address(host.substr(1, host.size() - 2));
        if (!v6) return false;
        if (v6->is_loopback() || *v6 == boost::urls::ipv6_address()) return true;
        const auto b = v6->to_bytes();
        // ::ffff:a.b.c.d, and the old IPv4-compatible ::a.b.c.d that some systems still route as IPv4.
        const bool v4_compatible = std::all_of(b.begin(), b.begin() + 12, [](unsigned char c) { return c == 0; });
        // The last four bytes are judged by the same rules as a plain IPv4 host. ::1 and :: also
        // start with twelve zero bytes, but were answered above.
        if (v6->is_v4_mapped() || v4_compatible) return b[12] == 127 || (b[12] | b[13] | b[14] | b[15]) == 0 || is_own(b.data() + 12, 4);
        return is_own(b.data(), 16);
    }
    return is_own_name(host, own_names);
}

namespace {

// The raw bytes of an address in text form, IPv4 inside IPv6 as IPv4; empty
// when it is no address.
std::string address_bytes(std::string_view text) {
    if (auto v4 = boost::urls::parse_ipv4_address(text)) {
        const auto b = v4->to_bytes();
        return std::string(reinterpret_cast<const char*>(b.data()), b.size());
    }
    if (auto v6 = boost::urls::parse_ipv6_address(text)) {
        const auto b = v6->to_bytes();
        // A dual-stack socket reports an IPv4 peer as ::ffff:192.168.1.5. Keeping the last four
        // bytes lets it equal the 4-byte entry in an address list.
        if (v6->is_v4_mapped()) return std::string(reinterpret_cast<const char*>(b.data()) + 12, 4);
        return std::string(reinterpret_cast<const char*>(b.data()), b.size());
    }
    return {};
}

bool is_loopback(const std::string& bytes) {
    // The length is given because the literal starts with a zero byte; read as a C string it would
    // be empty.
    static const std::string v6_loopback("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\1", 16);
    return (bytes.size() == 4 && static_cast<unsigned char>(bytes[0]) == 127) || bytes == v6_loopback;
}

}  // namespace

bool any_address_of_this_pc(const std::vector<std::string>& addresses, const std::vector<std::string>& own_addresses) {
    for (const auto& address : addresses) {
        const bool unspecified = std::all_of(address.begin(), address.end(), [](char c) { return c == 0; });
        if (unspecified || is_loopback(address) ||
            std::find(own_addresses.begin(), own_addresses.end(), address) != own_addresses.end())
            return true;
    }
    return false;
}

bool peer_is_this_pc(std::string_view peer_ip, const std::vector<std::string>& own_addresses) {
    return may_change_machine_address(peer_ip, own_addresses, {});
}

bool may_change_machine_address(std::string_view peer_ip, const std::vector<std::string>& own_addresses,
                                const std::vector<std::string>& machine_addresses) {
    const std::string peer = address_bytes(peer_ip);
    // Text that is no address matches nothing. Loopback is tested before the lists, so it is
    // accepted even when own_addresses lacks it.
    if (peer.empty()) return false;
    if (is_loopback(peer)) return true;
    const auto listed = [&](const std::vector<std::string>& list) {
        return std::find(list.begin(), list.end(), peer) != list.end();
    };
    return listed(own_addresses) || listed(machine_addresses);
}

Router::Refusal RequestGuard::check(const Request& request) const {
    // These point into request.headers and stay null for an absent header. A repeated Origin or
    // Sec-Fetch header leaves its last value; Host is counted as well, because the checks below
    // need one unambiguous value.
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
        // Any IP literal passes here, whether or not it is this PC's address; a name must be one
        // that is_own_name knows.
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
