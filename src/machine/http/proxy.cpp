#include "machine/http/proxy.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "machine/http/json_compact.hpp"
#include "machine/http/target_url.hpp"
#include "store/settings.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>
#include <vector>

namespace {

// Reads the settings afresh and forms the machine URL for this call.
Result<MachineLocation> locate_for(const MachineAccess& machine, const std::string& uri) {
    auto row = machine.store().current_settings();
    if (!row) return fail(row.error().text, FailureKind::settings_unreadable);
    auto where = locate_machine(row->settings, "http", uri);
    log_line("uri: " + where.url, LogFlood::request);
    return where;
}

// Fields about the browser's connection to this server, which a forwarded
// request must not carry (RFC 9110, 7.6.1): Upgrade passed on opened a
// WebSocket session on the machine. The body was read whole, so its framing
// is told anew by its length. Proxy-Authorization is the browser's word to a
// proxy on its way here: passed on, it would hand a credential to the machine.
bool hop_by_hop(std::string_view lower_name) {
    for (std::string_view hop : {"connection", "proxy-connection", "keep-alive", "te", "transfer-encoding", "upgrade",
                                 "proxy-authorization"})
        if (lower_name == hop) return true;
    return false;
}

// The options of every Connection field: names of fields that stay on this hop too.
std::vector<std::string> connection_options(const HeaderPairs& headers) {
    std::vector<std::string> options;
    for (const auto& [name, value] : headers) {
        if (!iequals(name, "connection")) continue;
        for (std::size_t at = 0; at <= value.size();) {
            std::size_t end = value.find(',', at);
            if (end == std::string::npos) end = value.size();
            auto option = trim_blanks(std::string_view(value).substr(at, end - at));
            if (!option.empty()) options.push_back(to_lower(option));
            at = end + 1;
        }
    }
    return options;
}

// Ends a call before anything went out: nothing to stop.
ExchangeCancel failed(const PassDone& done, Failure failure) {
    done(std::move(failure));
    return {};
}

void log_response_head(const MachineResponse& response) {
    if (!log_enabled(LogOutput::standard_output)) return;  // for its reader only
    std::string block;
    for (const auto& [name, value] : response.headers) {
        block += " (";
        block += quote_text(name);
        block += ", ";
        block += bytes_literal(value).substr(1);
        block += ") \n";
    }
    log_block(block, LogFlood::detail);
}

}  // namespace

ExchangeCancel pass_get(boost::asio::io_context& io, const MachineAccess& machine, const std::string& uri,
                        const ExchangeLimits& limits, PassDone done) {
    auto where = locate_for(machine, uri);
    if (!where) return failed(done, fail(where.error()));
    auto& target = where->target;
    if (!target) return failed(done, fail(target.error()));
    MachineRequest request;
    request.own_server_port = machine.own_server_port();
    request.method = "GET";
    request.headers.emplace_back("Host", target->host_header());
    // The connection is never used again, and saying so lets the machine close
    // first: the closing side keeps the connection's TIME_WAIT. Were it us, a
    // few thousand calls a second would use up the local ports to the machine,
    // and connects would stall while the system looks for one it may reuse.
    request.headers.emplace_back("Connection", "close");
    request.to = std::move(*target);
    return exchange_async(io, std::move(request), limits, [done = std::move(done)](Result<MachineResponse> result) {
        if (!result) return done(fail(result.error()));
        log_response_head(*result);
        log_bytes("ack: ", result->body, true, LogFlood::detail);
        done(PassAnswer{std::move(result->body), std::move(result->hold)});
    });
}

ExchangeCancel pass_post(boost::asio::io_context& io, const MachineAccess& machine, const std::string& uri,
                         const HeaderPairs& headers, const std::string& body, const ExchangeLimits& limits,
                         PassDone done) {
    auto where = locate_for(machine, uri);
    if (!where) return failed(done, fail(where.error()));
    if (!is_utf8(body)) return failed(done, fail("request body is not UTF-8"));
    // A request's body may carry what the operator typed: shown on standard
    // output, but never kept on disk.
    if (log_enabled())
        log_private_line("data: " + body, "data: (" + std::to_string(body.size()) + " bytes, not kept in the log file)",
                         LogFlood::request);

    MachineRequest request;
    request.method = "POST";
    request.own_server_port = machine.own_server_port();
    const auto hop = connection_options(headers);
    for (const auto& [name, value] : headers) {
        if (!valid_header_name(name)) return failed(done, fail("invalid header name " + quote_text(name)));
        if (!valid_header_value(value)) return failed(done, fail("invalid value for header " + quote_text(name)));
        auto lower = to_lower(name);
        if (hop_by_hop(lower) || std::find(hop.begin(), hop.end(), lower) != hop.end()) continue;
        request.headers.emplace_back(std::move(lower), value);
    }
    // As for a GET: the machine closes first and keeps the TIME_WAIT.
    request.headers.emplace_back("connection", "close");
    auto& target = where->target;
    if (!target) return failed(done, fail(target.error()));
    request.to = std::move(*target);
    request.body = body;
    return exchange_async(io, std::move(request), limits, [done = std::move(done)](Result<MachineResponse> result) {
        if (!result) return done(fail(result.error()));
        log_bytes("ack: ", result->body, true, LogFlood::detail);
        // The indented dump is for a reader of standard output, as the raw
        // answer above is; a program without a console skips the cost (about
        // 140 us for a 10 KB answer).
        const bool dump = log_enabled(LogOutput::standard_output);
        std::string pretty;
        auto compact = compact_json(result->body, dump ? &pretty : nullptr);
        if (!compact) return done(fail(compact.error()));
        if (dump) log_lines("ack: " + pretty, LogFlood::detail);
        // The machine's own body goes here; the share stays with the one that is sent.
        done(PassAnswer{std::move(*compact), std::move(result->hold)});
    });
}


Result<std::string> compact_json(const std::string& body, std::string* pretty) {
    auto compact = rewrite_json_compact(body, machine_json_depth);
    if (!compact || !pretty) return compact;
    try {  // the diagnostics' rendering, only when they are written
        *pretty = nlohmann::json::parse(body).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception& e) {
        *pretty = e.what();
    }
    return compact;
}

bool valid_header_name(std::string_view name) noexcept {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

bool valid_header_value(std::string_view value) noexcept {
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}
