#include "store/settings.hpp"

#include <nlohmann/json.hpp>

std::string host_problem(std::string_view host) {
    if (host.size() > host_length_limit)
        return "a host name or address has at most " + std::to_string(host_length_limit) + " characters, not " +
               std::to_string(host.size());
    for (unsigned char c : host)
        if (c <= 0x20 || c == 0x7f || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\')
            return "it is not a host name or address";
    return {};
}

std::string shown_host(std::string_view host) {
    constexpr std::size_t shown = 64;
    if (host.size() <= shown) return std::string(host);
    std::size_t cut = shown;
    while (cut > 0 && (static_cast<unsigned char>(host[cut]) & 0xc0) == 0x80) --cut;
    return std::string(host.substr(0, cut)) + "\u2026";
}

std::string settings_to_json(const Settings& settings) {
    // Written by hand so the member order is fixed whatever the JSON library
    // does; the escaping is the library's.
    std::string out = R"({"bot_host":)";
    // `replace` turns bytes that are not valid UTF-8 into U+FFFD, where the default handler would
    // throw.
    out += nlohmann::json(settings.bot_host).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    out += R"(,"bot_port":)";
    out += std::to_string(settings.bot_port);
    out += '}';
    return out;
}

Result<Settings> settings_from_json(std::string_view text) {
    // The `false` switches exceptions off: bad text gives a discarded value, tested next.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) return fail("settings: not a JSON document");
    if (!doc.is_object()) return fail("settings: not a JSON object");
    auto host = doc.find("bot_host");
    if (host == doc.end()) return fail("settings: missing field `bot_host`");
    if (!host->is_string()) return fail("settings: `bot_host` is not a string");
    auto port = doc.find("bot_port");
    if (port == doc.end()) return fail("settings: missing field `bot_port`");
    if (!port->is_number_integer()) return fail("settings: `bot_port` is not an integer");
    // The parser keeps 8081 as unsigned and -1 as signed, so 65536 fails the first test and -1 the
    // second.
    bool in_range = port->is_number_unsigned() ? port->get<std::uint64_t>() <= 65535
                                               : port->get<std::int64_t>() == 0;  // "-0"
    if (!in_range) return fail("settings: `bot_port` is not in 0..65535");
    auto value = port->is_number_unsigned() ? port->get<std::uint64_t>() : 0;
    return Settings{host->get<std::string>(), static_cast<std::uint16_t>(value)};
}
