#include "web/app.hpp"

#include "common/log.hpp"
#include "machine/http/client.hpp"
#include "web/api_routes.hpp"
#include "platform/network.hpp"
#include "store/settings.hpp"
#include "web/request_guard.hpp"
#include "web/file_routes.hpp"
#include "web/server.hpp"
#include "web/settings_routes.hpp"

#include <algorithm>
#include <thread>

unsigned worker_threads() { return std::max(1u, std::thread::hardware_concurrency()) * 2; }

Router make_router(const std::string& build_time, ExchangeLimits machine) {
    Router router;
    router.gate([guard = RequestGuard(platform::own_host_names())](const Request& request) {
        return guard.check(request);
    });
    router.mount("/api", api_routes(machine));
    router.mount("/settings", settings_routes(build_time));
    router.mount("/", file_routes());
    return router;
}

void serve_local(const std::string& address, std::uint16_t port, const std::string& build_time,
                 const TellOperator& tell) {
    auto server = HttpServer::listen(address, port, worker_threads());
    if (!server) {
        log_line("server: " + server.error().text);
        tell("error: server: " + server.error().text);
        return;
    }
    note_own_server_port((*server)->port());
    // Without the table the dashboard's files are still served; the settings
    // routes and the pass-through fail until the table can be made (every
    // settings operation tries again). The file itself is never touched.
    if (auto made = create_settings_table(); !made) {
        log_line("server: can't create the settings table: " + made.error().text);
        auto path = settings_db_path();
        tell("error: the settings database " + (path ? path->string() + " " : std::string()) +
             "can't be used: " + made.error().text);
    }
    Router router = make_router(build_time);
    (*server)->serve(router);
}

void run_server(const std::string& build_time, const TellOperator& tell) {
    try {
        serve_local("0.0.0.0", local_server_port, build_time, tell);
    } catch (const std::exception& e) {
        log_line(std::string("server: ") + e.what());
    } catch (...) {
        log_line("server: stopped by an unknown failure");
    }
}
