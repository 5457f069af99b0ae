#include "web/api_routes.hpp"

#include "common/log.hpp"
#include "machine/http/proxy.hpp"

namespace {

Response with_type(std::string type, std::string body) {
    Response r;
    r.set_header("Content-Type", std::move(type));
    r.body = std::move(body);
    return r;
}

// The reason a call failed goes to the log; the browser gets a plain 500.
PassDone answer(Reply reply, const char* type) {
    return [reply = std::move(reply), type](Result<std::string> result) {
        if (!result) {
            log_line("proxy error: " + result.error().text);
            return reply(error_page(500));
        }
        reply(with_type(type, std::move(*result)));
    };
}

}  // namespace

std::vector<Route> api_routes(const MachineAccess& machine, ExchangeLimits limits) {
    Handler get = [&machine, limits](const RouteInput& in, Reply reply) {
        log_line("proxy: " + in.tail.native());
        pass_get(*in.request.io, machine, in.request.target, limits, answer(std::move(reply), "application/octet-stream"));
        return true;
    };
    Handler post = [&machine, limits](const RouteInput& in, Reply reply) {
        log_line("proxy: " + in.tail.native());
        pass_post(*in.request.io, machine, in.request.target, RequestSnapshot::of(in.request).headers, in.request.body, limits,
                  answer(std::move(reply), "application/json"));
        return true;
    };
    return {Route{"api_v3", "GET", "", "/<path..>", -1, std::move(get)},
            Route{"api_v3_p", "POST", "", "/<path..>", -1, std::move(post)}};
}
