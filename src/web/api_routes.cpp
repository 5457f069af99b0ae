#include "web/api_routes.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "machine/http/proxy.hpp"
#include "machine/state/link_status.hpp"
#include "store/settings.hpp"
#include "web/file_routes.hpp"

namespace {

Response with_type(std::string type, PassAnswer answer) {
    Response r;
    r.set_header("Content-Type", std::move(type));
    r.body = std::move(answer.body);
    r.hold = std::move(answer.hold);
    return r;
}

Response plain(int status, std::string text) {
    Response r;
    r.status = status;
    r.set_header("Content-Type", "text/plain; charset=utf-8");
    r.body = std::move(text);
    r.body += '\n';
    return r;
}

// The address as the call read it; a save since then is rare, and the text
// only names the machine.
std::string machine_address(const MachineAccess& machine) {
    auto row = machine.store().current_settings();
    if (!row) return {};
    return shown_address(row->settings);
}

// The reason a call failed goes to the log and, in plain words, to the
// browser with a 500; 503 when the answers held at once left no room for this one.
PassDone answer(Reply reply, const char* type, const MachineAccess& machine, LinkStatusBoard* status,
                std::string path, Language language) {
    return [reply = std::move(reply), type, &machine, status, path = std::move(path),
            language](Result<PassAnswer> result) {
        if (!result) {
            const Error& why = result.error();
            if (why.kind == FailureKind::abandoned) {
                log_line("proxy: the browser went away; the call was abandoned", LogFlood::request);
                return reply(error_page(500));  // to a closed connection: nothing is sent
            }
            log_line("proxy error: " + why.text, LogFlood::request);
            if (why.kind == FailureKind::too_many_answers) {
                Response r = plain(503, say(Words::too_many_answers, language));
                r.set_header("X-Failure-Kind", std::string(kind_name(why.kind)));
                return reply(std::move(r));
            }
            if (status) status->call_failed(path, why);
            // The page chooses its words by the kind; the line is for a person reading the answer.
            Response r = plain(500, call_failure_text(machine_address(machine), why, language));
            r.set_header("X-Failure-Kind", std::string(kind_name(why.kind)));
            return reply(std::move(r));
        }
        if (status) status->call_succeeded();
        reply(with_type(type, std::move(*result)));
    };
}

// The server stops the call if the browser leaves before the answer.
void stoppable(const Request& request, ExchangeCancel cancel) {
    if (request.on_abandon) *request.on_abandon = std::move(cancel);
}

}  // namespace

std::string call_failure_text(std::string_view machine, const Error& why, Language language) {
    const std::string detail = escape_controls(why.text);
    const std::string text = machine.empty()
                                 ? say(Words::call_failed, language, {kind_words(why.kind, language), detail})
                                 : say(Words::call_failed_at, language,
                                       {escape_controls(machine), kind_words(why.kind, language), detail});
    return valid_utf8(text);
}

std::vector<Route> api_routes(const MachineAccess& machine, ExchangeLimits limits, LinkStatusBoard* status) {
    Handler get = [&machine, limits, status](const RouteInput& in, Reply reply) {
        log_line("proxy: " + in.tail.native(), LogFlood::request);
        stoppable(in.request, pass_get(*in.request.io, machine, in.request.target, limits,
                                       answer(std::move(reply), "application/octet-stream", machine, status,
                                              std::string(target_path(in.request.target)),
                                              request_language(in.request))));
        return true;
    };
    Handler post = [&machine, limits, status](const RouteInput& in, Reply reply) {
        log_line("proxy: " + in.tail.native(), LogFlood::request);
        auto headers = RequestSnapshot::of(in.request).headers;
        // The snapshot keeps the last of repeated fields; every Connection field
        // names fields that stay with the browser, so each is passed on to be read.
        for (const auto& [name, value] : in.request.headers)
            if (iequals(name, "connection")) headers.emplace_back(name, value);
        stoppable(in.request, pass_post(*in.request.io, machine, in.request.target, headers, in.request.body, limits,
                                        answer(std::move(reply), "application/json", machine, status,
                                               std::string(target_path(in.request.target)),
                                              request_language(in.request))));
        return true;
    };
    return {Route{"api_v3", "GET", "", "/<path..>", -1, std::move(get)},
            Route{"api_v3_p", "POST", "", "/<path..>", -1, std::move(post)}};
}
