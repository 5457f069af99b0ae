#include "machine/http/target_url.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <charconv>

std::string machine_url(std::string_view scheme, std::string_view host, std::uint16_t port, std::string_view uri) {
    std::string url;
    url.reserve(scheme.size() + host.size() + uri.size() + 10);
    url.append(scheme).append("://").append(host).append(":").append(std::to_string(port)).append(uri);
    return url;
}

Result<MachineTarget> parse_machine_url(std::string_view url, std::string_view scheme) {
    // Only the scheme and authority are checked and taken apart; the path and
    // query went through the HTTP parser already and travel on unchanged.
    std::size_t after_scheme = url.find("://");
    std::size_t rest = after_scheme == std::string_view::npos ? url.size() : url.find_first_of("/?#", after_scheme + 3);
    if (rest == std::string_view::npos) rest = url.size();
    std::string authority_url = std::string(url.substr(0, rest)) + "/";
    auto parsed = boost::urls::parse_uri(authority_url);
    if (!parsed) return fail("invalid URL " + std::string(url) + ": " + parsed.error().message());
    // Boost.URL 1.81 reads a host name that starts like an IPv4 address
    // ("10.0.0.5.nip.io") as that address followed by a path (boostorg/url#755):
    // read it again with its first digit escaped, which only a name can hold.
    if (parsed->host_type() == boost::urls::host_type::ipv4 && parsed->encoded_path() != "/" &&
        !parsed->has_userinfo()) {
        const std::size_t host_at = after_scheme + 3;  // an IPv4 address starts with a digit
        if (authority_url[host_at] < '0' || authority_url[host_at] > '9') return fail("invalid URL " + std::string(url));
        authority_url.replace(host_at, 1, std::string("%3") + authority_url[host_at]);
        parsed = boost::urls::parse_uri(authority_url);
        if (!parsed) return fail("invalid URL " + std::string(url) + ": " + parsed.error().message());
    }
    const boost::urls::url_view& u = *parsed;
    // Nothing may follow the authority but the '/' added above. Boost.URL 1.81
    // also takes "h:1:8081/" (port 1, path ":8081/"), which is not a URL.
    if (u.encoded_path() != "/") return fail("invalid URL " + std::string(url) + ": bad authority");
    if (u.scheme() != scheme) return fail("invalid URL " + std::string(url) + ": scheme is not " + std::string(scheme));
    if (u.has_userinfo()) return fail("invalid URL " + std::string(url) + ": user information is not allowed");
    MachineTarget t;
    switch (u.host_type()) {
        case boost::urls::host_type::ipv6:
            t.host = "[" + std::string(u.encoded_host_address()) + "]";
            break;
        case boost::urls::host_type::ipvfuture:
            return fail("invalid URL " + std::string(url) + ": unsupported address form");
        default:
            t.host = u.host();  // percent-decoded name, or dotted IPv4
    }
    if (t.host.empty()) return fail("invalid URL " + std::string(url) + ": empty host");
    // The name goes into the Host header as it stands: a decoded CR or LF would
    // start a header of its own.
    for (unsigned char c : t.host)
        if (c <= ' ' || c == 0x7f) return fail("invalid URL " + std::string(url) + ": bad host name");
    if (!u.has_port() || u.port().empty()) return fail("invalid URL " + std::string(url) + ": no port");
    // The digits themselves: port_number() of Boost.URL 1.81 wraps past 65535 (99999 gives 34463).
    const auto digits = u.port();
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec != std::errc() || end != digits.data() + digits.size() || port > 65535)
        return fail("invalid URL " + std::string(url) + ": bad port");
    t.port = static_cast<std::uint16_t>(port);
    t.target = std::string(url.substr(rest));
    if (t.target.empty() || t.target.front() != '/') t.target.insert(0, "/");
    return t;
}

MachineLocation locate_machine(const Settings& settings, std::string_view scheme, std::string_view uri) {
    if (const std::string why = host_problem(settings.bot_host); !why.empty()) {
        std::string url = machine_url(scheme, shown_host(settings.bot_host), settings.bot_port, uri);
        return MachineLocation{url, fail("bad machine address " + shown_host(settings.bot_host) + ": " + why,
                                         FailureKind::unusable_address)};
    }
    std::string url = machine_url(scheme, settings.bot_host, settings.bot_port, uri);
    auto target = parse_machine_url(url, scheme);
    if (!target) target.error().kind = FailureKind::unusable_address;
    return MachineLocation{std::move(url), std::move(target)};
}
