#include "machine/http/proxy.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "machine/http/target_url.hpp"
#include "store/settings.hpp"

#include <nlohmann/json.hpp>

#include <memory>

namespace {

Response octets(std::string body) {
    Response r;
    r.set_header("Content-Type", "application/octet-stream");
    r.body = std::move(body);
    return r;
}

Response json_answer(std::string body) {
    Response r;
    r.set_header("Content-Type", "application/json");
    r.body = std::move(body);
    return r;
}

// Logs why a call failed and answers 500; the reason never reaches the browser.
void answer_failure(const Reply& reply, const Error& error) {
    log_line("proxy error: " + error.text);
    reply(error_page(500));
}

// Reads the settings afresh and forms the machine URL for this call.
Result<std::string> target_url_for(const std::string& uri) {
    auto row = current_settings();
    if (!row) return fail(row.error());
    std::string url = machine_url("http", row->settings.bot_host, row->settings.bot_port, uri);
    log_line("uri: " + url);
    return url;
}

void log_response_head(const MachineResponse& response) {
    if (!log_enabled()) return;
    std::string block;
    for (const auto& [name, value] : response.headers) {
        block += " (";
        block += quote_text(name);
        block += ", ";
        block += bytes_literal(value).substr(1);
        block += ") \n";
    }
    log_block(block);
}

bool api_get(const ExchangeLimits& limits, const RouteInput& in, Reply reply) {
    log_line("proxy: " + in.tail.native());
    auto url = target_url_for(in.request.target);
    if (!url) {
        answer_failure(reply, url.error());
        return true;
    }
    auto target = parse_machine_url(*url, "http");
    if (!target) {
        answer_failure(reply, target.error());
        return true;
    }
    MachineRequest request;
    request.method = "GET";
    request.headers.emplace_back("Host", target->host_header());
    request.to = std::move(*target);
    exchange_async(*in.request.io, std::move(request), limits, [reply](Result<MachineResponse> result) {
        if (!result) return answer_failure(reply, result.error());
        log_response_head(*result);
        log_bytes("ack: ", result->body);
        reply(octets(std::move(result->body)));
    });
    return true;
}

bool api_post(const ExchangeLimits& limits, const RouteInput& in, Reply reply) {
    log_line("proxy: " + in.tail.native());
    auto url = target_url_for(in.request.target);
    if (!url) {
        answer_failure(reply, url.error());
        return true;
    }
    if (!is_utf8(in.request.body)) {
        answer_failure(reply, Error{"request body is not UTF-8"});
        return true;
    }
    if (log_enabled()) log_line("data: " + in.request.body);

    MachineRequest request;
    request.method = "POST";
    for (const auto& [name, value] : RequestSnapshot::of(in.request).headers) {
        if (!valid_header_name(name)) {
            answer_failure(reply, Error{"invalid header name " + quote_text(name)});
            return true;
        }
        if (!valid_header_value(value)) {
            answer_failure(reply, Error{"invalid value for header " + quote_text(name)});
            return true;
        }
        request.headers.emplace_back(to_lower(name), value);
    }
    auto target = parse_machine_url(*url, "http");
    if (!target) {
        answer_failure(reply, target.error());
        return true;
    }
    request.to = std::move(*target);
    request.body = in.request.body;
    exchange_async(*in.request.io, std::move(request), limits, [reply](Result<MachineResponse> result) {
        if (!result) return answer_failure(reply, result.error());
        log_bytes("ack: ", result->body);
        std::string pretty;
        auto compact = compact_json(result->body, log_enabled() ? &pretty : nullptr);
        if (!compact) return answer_failure(reply, compact.error());
        if (log_enabled()) log_lines("ack: " + pretty);
        reply(json_answer(std::move(*compact)));
    });
    return true;
}

}  // namespace

Result<std::string> compact_json(const std::string& body, std::string* pretty) {
    if (!json_depth_within(body, machine_json_depth))
        return fail("answer is not JSON: nested deeper than " + std::to_string(machine_json_depth));
    try {
        nlohmann::json doc = nlohmann::json::parse(body);
        if (pretty) *pretty = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception& e) {
        return fail(std::string("answer is not JSON: ") + e.what());
    }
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

std::vector<Route> api_routes(ExchangeLimits limits) {
    return {
        Route{"api_v3", "GET", "", "/<path..>", -1,
              [limits](const RouteInput& in, Reply reply) { return api_get(limits, in, std::move(reply)); }},
        Route{"api_v3_p", "POST", "", "/<path..>", -1,
              [limits](const RouteInput& in, Reply reply) { return api_post(limits, in, std::move(reply)); }},
    };
}
