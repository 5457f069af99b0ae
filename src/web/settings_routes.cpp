#include "web/settings_routes.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "machine/link/ws_link.hpp"
#include "platform/network.hpp"
#include "web/settings_page.hpp"
#include "web/file_routes.hpp"
#include "http/request_guard.hpp"
#include "web/status_routes.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <random>

namespace {

Response html(std::string page) {
    Response r;
    r.set_header("Content-Type", "text/html; charset=utf-8");
    r.body = std::move(page);
    return r;
}

// After the page's own elements: what the link does now, and the version.
std::string status_block(ServerContext& context, const std::optional<Settings>& stored, Language language) {
    const auto saved = stored ? shown_address(*stored) : std::string();
    return status_block_html(status_summary(context.link().status().read(), saved, language),
                             context.program().version, language,
                             unreadable_line(context.machine().store().file_unreadable(), language));
}

// The refused form again, with what was typed and why it was refused.
Response refusal(ServerContext& context, int status, const FormOutcome& form, Language language) {
    auto row = context.machine().store().current_settings();
    std::optional<Settings> stored;
    if (row) stored = row->settings;
    Response r = html(settings_refusal_html(stored, context.program().build_time, form_problem(form, language),
                                            form.typed_host, form.typed_port, language) +
                      status_block(context, stored, language));
    r.status = status;
    return r;
}

// Whether the connection's peer may change the machine's address. The
// stored host is resolved only for a peer that is not this PC.
bool may_save_from(ServerContext& context, std::string_view peer_ip) {
    const auto own = platform::own_addresses();
    if (peer_is_this_pc(peer_ip, own)) return true;
    auto row = context.machine().store().current_settings();
    if (!row || !host_problem(row->settings.bot_host).empty()) return false;
    return may_change_machine_address(peer_ip, own, platform::resolve_addresses(row->settings.bot_host));
}

// Set on a save's redirect, so that the page it leads to can say so.
constexpr std::string_view saved_cookie = "pelorin_saved";
constexpr std::chrono::seconds saved_cookie_life{60};

// Cookies are not kept apart by port: any other service on localhost may set
// one of this name, with a path that this page's clearing does not reach. So
// its value is a mark that only this run made, for one save, and taken once.
class SaveMarks {
public:
    std::string issue() {
        std::lock_guard lock(mutex_);
        std::string mark;
        for (int i = 0; i < 4; ++i) {
            char part[9];
            std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random_()));
            mark += part;
        }
        drop_stale();
        if (pending_.size() == most_pending) pending_.pop_front();
        pending_.push_back({mark, clock::now() + saved_cookie_life});
        return mark;
    }

    bool take(std::string_view mark) {
        std::lock_guard lock(mutex_);
        drop_stale();
        const auto at =
            std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.mark == mark; });
        if (at == pending_.end()) return false;
        pending_.erase(at);
        return true;
    }

private:
    using clock = std::chrono::steady_clock;
    struct Pending {
        std::string mark;
        clock::time_point until;
    };
    // Saves come one after another, each restarting the link: a few at once at most.
    static constexpr std::size_t most_pending = 16;

    void drop_stale() {
        const auto now = clock::now();
        std::erase_if(pending_, [&](const Pending& p) { return p.until <= now; });
    }

    std::mutex mutex_;
    std::random_device random_;
    std::deque<Pending> pending_;
};

// The values of every cookie of that name the request carries.
std::vector<std::string_view> saved_cookies(const Request& request) {
    std::vector<std::string_view> found;
    for (const auto& [name, value] : request.headers) {
        if (!iequals(name, "Cookie")) continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            const auto end = rest.find(';');
            const auto piece = trim_blanks(rest.substr(0, end));
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
            if (piece.size() > saved_cookie.size() && piece.starts_with(saved_cookie) &&
                piece[saved_cookie.size()] == '=')
                found.push_back(piece.substr(saved_cookie.size() + 1));
        }
    }
    return found;
}

Response ending(Language language) {
    Response r;
    r.status = 503;
    r.set_header("Content-Type", "text/plain; charset=utf-8");
    r.body = std::string(words(Words::add_on_ending, language)) + "\n";
    return r;
}

Response elsewhere(Language language) {
    Response r = html("<h1>settings</h1><p>" + std::string(words(Words::only_on_this_pc, language)) + "</p>");
    r.status = 403;
    return r;
}

// A host that loops back here only by the resolver's word (a hosts file's
// name): asked only for this server's own port.
bool resolves_here(const Settings& settings, std::uint16_t own_port) {
    if (settings.bot_port != own_port) return false;
    const auto own = platform::own_addresses();
    return std::ranges::any_of(platform::resolve_addresses(settings.bot_host),
                               [&](const platform::Address& address) { return platform::is_this_pc(address, own); });
}

}  // namespace

std::vector<Route> settings_routes(ServerContext& context) {
    auto marks = std::make_shared<SaveMarks>();
    Handler get = [&context, marks](const RouteInput& in, Reply reply) {
        auto row = context.machine().store().current_settings();
        if (!row) {
            log_line("settings: " + row.error().text);
            reply(error_page(500));
            return true;
        }
        const Language language = request_language(in.request);
        Response r = html(settings_page_html(row->settings, context.program().build_time) +
                          status_block(context, row->settings, language));
        // The page a save leads back to says that it was saved, once.
        const auto seen = saved_cookies(in.request);
        if (!seen.empty()) {
            if (std::any_of(seen.begin(), seen.end(), [&](std::string_view mark) { return marks->take(mark); }))
                r.body += R"(<p id="saved" role="status">)" +
                          html_escape(valid_utf8(say(Words::saved_address, language, {address_text(row->settings)}))) +
                          "</p>";
            r.set_header("Set-Cookie", std::string(saved_cookie) + "=; Path=/settings; Max-Age=0; SameSite=Strict");
        }
        reply(std::move(r));
        return true;
    };
    Handler post = [&context, marks, own_names = platform::own_host_names()](const RouteInput& in, Reply reply) {
        const auto snap = RequestSnapshot::of(in.request);
        const Language language = request_language(in.request);
        if (!may_save_from(context, in.request.peer_ip)) {
            log_line("settings: a save from " + in.request.peer_ip + " refused: not this PC, nor the machine",
                     LogFlood::request);
            reply(elsewhere(language));
            return true;
        }
        FormOutcome form = read_settings_form(snap.header("Content-Type"), in.request.body);
        if (form.status == 404) return false;
        if (form.status != 0) {
            log_line("settings: " + form.problem);
            reply(form.status == 400 || form.status == 422 ? refusal(context, form.status, form, language)
                                                           : error_page(form.status));
            return true;
        }
        // Interface addresses come and go (a new lease, a cable): asked at each save.
        if ((form.settings->bot_port == context.own_port() &&
             names_this_pc(form.settings->bot_host, own_names, platform::own_addresses())) ||
            resolves_here(*form.settings, context.own_port())) {
            // Every /api/ call would be passed back to this server, again and again.
            form.why = Words::form_own_address;
            form.slots = {address_text(*form.settings)};
            form.problem = form_problem(form, Language::en);
            log_line("settings: " + form.problem);
            reply(refusal(context, 422, form, language));
            return true;
        }
        std::string ip = client_ip(snap.header("X-Real-IP"), in.request.peer_ip);
        bool queued = context.saves().push([&context, marks, ip, settings = std::move(*form.settings), reply, language] {
            auto saved = save_settings(context.machine().store(), context.link(), ip, settings);
            if (!saved) {
                log_line("settings: " + saved.error().text);
                return reply(context.link().ending() ? ending(language) : error_page(500));
            }
            Response r;
            r.status = 303;
            r.set_header("Location", "/settings");
            r.set_header("Set-Cookie", std::string(saved_cookie) + "=" + marks->issue() + "; Path=/settings; Max-Age=" +
                                           std::to_string(saved_cookie_life.count()) + "; SameSite=Strict; HttpOnly");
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
    // Exit was chosen: the link stays down, and nothing is stored that the
    // operator would not see taking effect.
    if (link.ending()) return fail("not saved: the add-on is ending");
    // From here the link is on its way to the new address: the end of the old
    // connection is not told as connecting to the old one again.
    link.status().starting(shown_address(settings));
    link.stop_ws_loop();
    link.join_ws_loop();
    auto before = store.current_settings();
    auto stored = store.insert_settings(ip, settings);
    if (stored)
        log_file_line("machine address: " + (before ? shown_address(before->settings) : std::string("(unreadable)")) +
                      " \u2192 " + shown_address(settings) + " (saved from " + std::string(ip) + ")");
    // Whatever the outcome, the link runs again: on the new address, or on the
    // one still stored when the save failed.
    link.start_ws_loop();
    return stored;
}
