#include "web/settings_routes.hpp"

#include "common/log.hpp"
#include "machine/link/ws_link.hpp"
#include "platform/network.hpp"
#include "web/settings_page.hpp"
#include "web/request_guard.hpp"

namespace {

Response html(std::string page) {
    Response r;
    r.set_header("Content-Type", "text/html; charset=utf-8");
    r.body = std::move(page);
    return r;
}

}  // namespace

std::vector<Route> settings_routes(ServerContext& context) {
    Handler get = [&context](const RouteInput&, Reply reply) {
        auto row = context.machine().store().current_settings();
        if (!row) {
            log_line("settings: " + row.error().text);
            reply(error_page(500));
            return true;
        }
        reply(html(settings_page_html(row->settings, context.build_time())));
        return true;
    };
    Handler post = [&context, own_names = platform::own_host_names()](const RouteInput& in, Reply reply) {
        const auto snap = RequestSnapshot::of(in.request);
        FormOutcome form = read_settings_form(snap.header("Content-Type"), in.request.body);
        if (form.status == 404) return false;
        if (form.status != 0) {
            log_line("settings: " + form.problem);
            reply(error_page(form.status));
            return true;
        }
        // Interface addresses come and go (a new lease, a cable): asked at each save.
        if (form.settings->bot_port == context.own_port() &&
            names_this_pc(form.settings->bot_host, own_names, platform::own_addresses())) {
            // Every /api/ call would be passed back to this server, again and again.
            log_line("settings: " + form.settings->bot_host + ":" + std::to_string(form.settings->bot_port) +
                     " is this add-on's own address, not the machine's");
            reply(error_page(422));
            return true;
        }
        std::string ip = client_ip(snap.header("X-Real-IP"), in.request.peer_ip);
        bool queued = context.saves().push([&context, ip, settings = std::move(*form.settings), reply] {
            auto saved = save_settings(context.machine().store(), context.link(), ip, settings);
            if (!saved) {
                log_line("settings: " + saved.error().text);
                return reply(error_page(500));
            }
            Response r;
            r.status = 303;
            r.set_header("Location", "/settings");
            reply(std::move(r));
        });
        if (!queued) reply(error_page(503));
        return true;
    };
    return {Route{"settings_get", "GET", "", "/", -4, std::move(get)},
            Route{"settings_post", "POST", "", "/", -4, std::move(post)}};
}

Result<void> save_settings(SettingsStore& store, EventLink& link, std::string_view ip, const Settings& settings) {
    auto restarts = link.lock_ws_restarts();
    link.stop_ws_loop();
    link.join_ws_loop();
    auto stored = store.insert_settings(ip, settings);
    // Whatever the outcome, the link runs again: on the new address, or on the
    // one still stored when the save failed.
    link.start_ws_loop();
    return stored;
}
