#include "web/api_routes.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "machine/http/proxy.hpp"

namespace {

Response with_type(std::string type, PassAnswer answer) {
    Response r;
    r.set_header("Content-Type", std::move(type));
    r.body = std::move(answer.body);
    r.hold = std::move(answer.hold);
    return r;
}

// The reason a call failed goes to the log; the browser gets a plain 500, or
// 503 when the answers held at once left no room for this one.
PassDone answer(Reply reply, const char* type) {
    return [reply = std::move(reply), type](Result<PassAnswer> result) {
        if (!result) {
            const Error& why = result.error();
            if (why.text == exchange_abandoned) {
                log_line("proxy: the browser went away; the call was abandoned");
                return reply(error_page(500));  // to a closed connection: nothing is sent
            }
            log_line("proxy error: " + why.text);
            return reply(error_page(over_answer_budget(why) ? 503 : 500));
        }
        reply(with_type(type, std::move(*result)));
    };
}

// The server stops the call if the browser leaves before the answer.
void stoppable(const Request& request, ExchangeCancel cancel) {
    if (request.on_abandon) *request.on_abandon = std::move(cancel);
}

}  // namespace

std::vector<Route> api_routes(const MachineAccess& machine, ExchangeLimits limits) {
    Handler get = [&machine, limits](const RouteInput& in, Reply reply) {
        log_line("proxy: " + in.tail.native());
        stoppable(in.request, pass_get(*in.request.io, machine, in.request.target, limits,
                                       answer(std::move(reply), "application/octet-stream")));
        return true;
    };
    Handler post = [&machine, limits](const RouteInput& in, Reply reply) {
        log_line("proxy: " + in.tail.native());
        auto headers = RequestSnapshot::of(in.request).headers;
        // The snapshot keeps the last of repeated fields; every Connection field
        // names fields that stay with the browser, so each is passed on to be read.
        for (const auto& [name, value] : in.request.headers)
            if (iequals(name, "connection")) headers.emplace_back(name, value);
        stoppable(in.request, pass_post(*in.request.io, machine, in.request.target, headers, in.request.body, limits,
                                        answer(std::move(reply), "application/json")));
        return true;
    };
    return {Route{"api_v3", "GET", "", "/<path..>", -1, std::move(get)},
            Route{"api_v3_p", "POST", "", "/<path..>", -1, std::move(post)}};
}
