/*
 * Fetches four JSON documents from the machine, one after another, and turns the first thing wrong
 * into one error text. run_status_queries sets the time limits, calls query_status and decides
 * whether a failure goes to the operator or only to the log. Payloads are checked once all four
 * have arrived and parsed, so a failed fetch is reported ahead of a bad payload.
 */
#include "machine/http/status.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "machine/http/target_url.hpp"
#include "store/settings.hpp"

#include <nlohmann/json.hpp>

#include <array>

namespace {

// Handed to each exchange separately, so it doesn't bound the run: four slow answers could take
// close to 40 seconds.
constexpr auto status_request_limit = std::chrono::seconds(10);

struct Query {
    const char* path;
    const char* label;
};
// query_status picks documents by their position here (0, 2, 1), so a reordering must change those
// indices too. The session document, at 3, gets no payload check.
constexpr std::array<Query, 4> queries{{
    {"/api/v3/json/query/machine_status", "machine_status:"},
    {"/api/v3/json/query/statistics_job_info", "job_info:"},
    {"/api/v3/json/query/statistics_project_info", "project_info:"},
    {"/api/v3/json/query/statistics_session_info", "session_info:"},
}};

// For "payload", a document of [] gives "no payload", while {"payload": null} gives "invalid
// payload".
Result<void> require_object(const nlohmann::json& doc, const char* member) {
    if (!doc.is_object()) return fail(std::string("no ") + member);
    auto it = doc.find(member);
    if (it == doc.end()) return fail(std::string("no ") + member);
    if (!it->is_object()) return fail(std::string("invalid ") + member);
    return {};
}

}  // namespace

Result<void> query_status(const MachineAccess& machine, const ExchangeLimits& limits, ExchangeStop* stop) {
    log_line("now running on a worker thread");
    auto row = machine.store().current_settings();
    if (!row) return fail(row.error());
    std::array<nlohmann::json, queries.size()> docs;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        auto target = locate_machine(row->settings, "http", queries[i].path).target;
        if (!target) return fail(target.error());
        MachineRequest request;
        request.own_server_port = machine.own_server_port();
        request.headers.emplace_back("Host", target->host_header());
        request.to = std::move(*target);
        auto answer = exchange_blocking(std::move(request), limits, stop);
        if (!answer) return fail(answer.error());
        // Must come before the dump below, which calls itself for each level of nesting and could
        // exhaust the stack.
        if (!json_depth_within(answer->body, machine_json_depth))
            return fail(std::string(queries[i].label) + " nested deeper than " + std::to_string(machine_json_depth));
        try {
            docs[i] = nlohmann::json::parse(answer->body);
        } catch (const nlohmann::json::exception& e) {
            return fail(e.what());
        }
        if (log_enabled())
            log_lines(std::string(queries[i].label) + " " +
                      docs[i].dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    // Machine status, then project, then job.
    for (std::size_t i : {0u, 2u, 1u})
        if (auto ok = require_object(docs[i], "payload"); !ok) return ok;
    // The project record carries `pinfo` inside its payload, where the dashboard
    // reads it; a missing one is normal (the pages show it as empty).
    const auto& project = docs[2]["payload"];
    // The loop above has proved the payload an object. A null pinfo passes like a missing one; []
    // fails.
    if (auto pinfo = project.find("pinfo"); pinfo != project.end() && !pinfo->is_object() && !pinfo->is_null())
        return fail("invalid pinfo");
    return {};
}

void run_status_queries(const MachineAccess& machine, const ShowMessage& show, ExchangeStop* stop) {
    log_line("Print ...");
    ExchangeLimits limits;
    limits.connect = std::chrono::duration_cast<std::chrono::milliseconds>(status_request_limit);
    limits.whole = std::chrono::duration_cast<std::chrono::milliseconds>(status_request_limit);
    Result<void> outcome = fail("the status checks did not run");
    try {
        outcome = query_status(machine, limits, stop);
    } catch (const std::exception& e) {
        outcome = fail(std::string("the status checks could not run: ") + e.what());
    }
    if (outcome) return;
    // Looked at only after a failure: any error counts as abandoned once the stop is set.
    if (stop && stop->stopped()) {
        log_line("status checks abandoned: the link stopped (" + outcome.error().text + ")");
        return;
    }
    const std::string text = "error: " + outcome.error().text;
    // An empty show is tested first, since calling an empty std::function throws.
    if (!show || !show(text)) log_line("message box not shown: " + text);
}
