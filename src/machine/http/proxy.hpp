#pragma once
// The dashboard's /api/ calls, passed on one to one to the machine.
#include "common/error.hpp"
#include "machine/http/client.hpp"
#include "machine/http/machine_access.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// What a call hands back: the body, and its share of the limits' answer budget
// (null without one), to be kept for as long as the body is.
struct PassAnswer {
    std::string body;
    std::shared_ptr<const void> hold;
};

// Gets the answer, or why the call failed (for the log, never for the browser).
using PassDone = std::function<void(Result<PassAnswer>)>;

// Both read the machine's address afresh, run on `io` (one thread) and hold no
// thread while the machine is slow; `uri` is the target as the browser sent it.
// They return what stops the call (empty when it ended before it went out).
// GET: the machine's body as it came.
ExchangeCancel pass_get(boost::asio::io_context& io, const MachineAccess& machine, const std::string& uri,
                        const ExchangeLimits& limits, PassDone done);
// POST with the browser's headers and body, less those that only concern the
// browser's connection to us: the machine's JSON re-written by compact_json.
ExchangeCancel pass_post(boost::asio::io_context& io, const MachineAccess& machine, const std::string& uri,
                         const HeaderPairs& headers, const std::string& body, const ExchangeLimits& limits,
                         PassDone done);

// The machine's answer to a POST, re-written compactly with object keys in
// ascending order; an error when it is empty or not one JSON document.
// `pretty` receives the indented rendering for the diagnostics when not null.
Result<std::string> compact_json(const std::string& body, std::string* pretty);

// Whether a browser header may be copied onto the forwarded POST.
bool valid_header_name(std::string_view name) noexcept;
bool valid_header_value(std::string_view value) noexcept;
