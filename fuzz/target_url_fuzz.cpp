// The machine's URL (machine_url and parse_machine_url,
// machine/http/target_url.hpp).
//
// Input: two bytes of port, one byte of mode, then text:
//   mode bit 0   scheme "http" or "ws"
//   mode bit 1   clear: the text is host '\n' uri, built into a URL by machine_url;
//                set: the text is a whole URL for parse_machine_url
#include "fuzz_support.hpp"
#include "machine/http/target_url.hpp"

#include <charconv>
#include <string>

namespace {

bool plain_name(std::string_view host) {
    if (host.empty()) return false;
    for (char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '.' || c == '_' || c == '~';
        if (!ok) return false;
    }
    return true;
}

bool bracketed(std::string_view host) { return host.size() >= 2 && host.front() == '[' && host.back() == ']'; }

void check_target(const MachineTarget& t) {
    FUZZ_CHECK(!t.host.empty());
    FUZZ_CHECK(!t.target.empty() && t.target.front() == '/');
    FUZZ_CHECK(t.host_header() == t.host + ":" + std::to_string(t.port));
}

void check_built(std::string_view scheme, std::string_view host, std::uint16_t port, std::string_view uri) {
    const std::string url = machine_url(scheme, host, port, uri);
    FUZZ_CHECK(url == std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(port) + std::string(uri));

    const auto t = parse_machine_url(url, scheme);
    // The path and query as the HTTP parser leaves them: empty or from '/', '?' or '#'.
    const bool usual_uri = uri.empty() || uri.front() == '/' || uri.front() == '?' || uri.front() == '#';
    // A host of unreserved characters only is always accepted.
    if (plain_name(host) && usual_uri) FUZZ_CHECK(t.has_value());
    if (!t) {
        FUZZ_CHECK(!t.error().text.empty());
        return;
    }
    check_target(*t);
    // Where the host can't end the authority early, what parse accepts is the
    // port that went in, the host that went in (when it has no escapes to
    // decode) and the path and query that went in.
    if (usual_uri && host.find_first_of("/?#") == std::string_view::npos) {
        FUZZ_CHECK(t->port == port);
        if (host.find('%') == std::string_view::npos) FUZZ_CHECK(t->host == host);
        FUZZ_CHECK(t->target == (uri.starts_with('/') ? std::string(uri) : "/" + std::string(uri)));
    }
}

// The authority of a URL: from "://" to the first '/', '?' or '#'.
std::string_view authority_of(std::string_view url) {
    const std::size_t start = url.find("://");
    if (start == std::string_view::npos) return {};
    const std::string_view rest = url.substr(start + 3);
    return rest.substr(0, rest.find_first_of("/?#"));
}

void check_parsed(std::string_view scheme, std::string_view url) {
    const auto t = parse_machine_url(url, scheme);
    if (!t) return;
    check_target(*t);
    // The port is the decimal number (0..65535) that ends the authority.
    const std::string_view authority = authority_of(url);
    const std::size_t colon = authority.rfind(':');
    FUZZ_CHECK(colon != std::string_view::npos);
    const std::string_view digits = authority.substr(colon + 1);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    FUZZ_CHECK(!digits.empty() && ec == std::errc() && end == digits.data() + digits.size());
    FUZZ_CHECK(value == t->port);
    // A host that needs no escaping (a name, a dotted IPv4, a bracketed IPv6)
    // makes a URL that parses back to the same parts.
    if (plain_name(t->host) || bracketed(t->host)) {
        const auto again = parse_machine_url(machine_url(scheme, t->host, t->port, t->target), scheme);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(again->host == t->host);
        FUZZ_CHECK(again->port == t->port);
        FUZZ_CHECK(again->target == t->target);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const auto port = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    const std::string_view scheme = data[2] & 1 ? "ws" : "http";
    const std::string_view text = as_text(data + 3, size - 3);
    if (data[2] & 2) {
        check_parsed(scheme, text);
    } else {
        const std::size_t cut = text.find('\n');
        check_built(scheme, text.substr(0, cut), port,
                    cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1));
    }
    return 0;
}
