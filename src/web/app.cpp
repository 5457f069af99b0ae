#include "web/app.hpp"

#include "common/log.hpp"
#include "http/request_guard.hpp"
#include "http/server.hpp"
#include "machine/link/ws_link.hpp"
#include "platform/language.hpp"
#include "platform/network.hpp"
#include "store/settings.hpp"
#include "web/api_routes.hpp"
#include "web/file_routes.hpp"
#include "web/live_hub.hpp"
#include "web/live_routes.hpp"
#include "web/log_routes.hpp"
#include "web/settings_routes.hpp"
#include "web/status_routes.hpp"

#include <algorithm>
#include <thread>

namespace {
bool is_v4_text(const std::string& address) { return address.find(':') == std::string::npos; }
}  // namespace

unsigned worker_threads() { return std::max(1u, std::thread::hardware_concurrency()) * 2; }

Router make_router(ServerContext& context) {
    Router router;
    router.gate([guard = RequestGuard(platform::own_host_names())](const Request& request) {
        return guard.check(request);
    });
    router.mount("/api", api_routes(context.machine(), context.exchange_limits(), &context.link().status()));
    router.mount("/settings", settings_routes(context));
    router.mount("/status", status_routes(context));
    router.mount("/log", log_routes(context));
    router.mount("/", file_routes(context.asset_dir()));
    router.upgrade(live_path, live_route(context.live()));
    return router;
}

namespace {
// Browsers try "localhost" at ::1 first: were that port another program's,
// "Home" would open its page and the form would be posted to it. So this
// server holds it too, on loopback only, and finds it taken as it would find
// its IPv4 port taken: it serves nowhere. A system without IPv6 has no such
// address, and nobody can take it there.
// `served` gets the addresses it listens on, for the log file's start-up line.
Result<std::unique_ptr<HttpServer>> listen_local(const std::string& address, std::uint16_t port, std::string& served) {
    auto server = HttpServer::listen(address, port, worker_threads());
    if (!server) return server;
    const std::string at = ":" + std::to_string((*server)->port());
    served = (is_v4_text(address) ? address : "[" + address + "]") + at;
    if (!is_v4_text(address)) return server;
    auto also = (*server)->add_listener("::1");
    if (!also) return fail(also.error());  // the IPv4 listener closes with the server, before anyone is told
    if (!*also) log_line("server: no IPv6 loopback here; listening on " + address + " only");
    else served += " and [::1]" + at;
    return server;
}
}  // namespace

void serve_local(ServerContext& context, const std::string& address, std::uint16_t port) {
    std::string served;
    auto server = listen_local(address, port, served);
    if (!server) {
        log_line("server: " + server.error().text);
        context.tell("error: server: " + server.error().text);
        return;
    }
    context.machine().note_own_server_port((*server)->port());
    // What support asks first: which build, where its files are, where it answers.
    const auto db = context.machine().store().path();
    log_file_line("pelorin " + context.program().version + " (built " + context.program().build_time +
                  "); data folder " + (db ? db->parent_path().string() : std::string("unknown")) + "; serving on " +
                  served);
    // Without the table the dashboard's files are still served; the settings
    // routes and the pass-through fail until the table can be made (every
    // settings operation tries again). The file itself is never touched.
    auto& store = context.machine().store();
    if (auto made = store.create_settings_table(); !made) {
        log_line("server: can't create the settings table: " + made.error().text);
        auto path = store.path();
        context.tell("error: " + say(Words::box_settings_database, platform::ui_language(),
                                     {path ? path->string() : std::string(), made.error().text}));
    }
    Router router = make_router(context);
    (*server)->serve(router);
}

void run_server(ServerContext& context) {
    try {
        serve_local(context, "0.0.0.0", local_server_port);
    } catch (const std::exception& e) {
        log_line(std::string("server: ") + e.what());
    } catch (...) {
        log_line("server: stopped by an unknown failure");
    }
}
