#pragma once
// Where a call to the machine goes: "http://" + host + ":" + port + path, with
// the host inserted exactly as stored and the URL parsed before anything is sent.
#include "common/error.hpp"
#include "machine/http/client.hpp"
#include "store/settings.hpp"

#include <cstdint>
#include <string>
#include <string_view>

std::string machine_url(std::string_view scheme, std::string_view host, std::uint16_t port, std::string_view uri);

// Checks a URL made by machine_url and splits it for the client. Refuses what
// would not parse as a URL of that scheme, and an empty host.
Result<MachineTarget> parse_machine_url(std::string_view url, std::string_view scheme);

// The machine's address in `settings` as a URL of `scheme` ending in `uri`
// (kept for the log), and that URL parsed.
struct MachineLocation {
    std::string url;
    Result<MachineTarget> target;
};
MachineLocation locate_machine(const Settings& settings, std::string_view scheme, std::string_view uri);
