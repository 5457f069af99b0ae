#include "web/status_routes.hpp"

#include "common/text.hpp"
#include "machine/link/ws_link.hpp"
#include "web/file_routes.hpp"
#include "web/server_context.hpp"
#include "web/settings_page.hpp"

#include <nlohmann/json.hpp>

namespace {

// The block's own look, after the page's elements: lines that wrap where a
// narrow window (800 px) needs it, a host name without blanks included.
constexpr std::string_view block_style =
    "<style>#link-status,#link-status~div{max-width:46em;line-height:1.45;overflow-wrap:anywhere}"
    "#link-status{margin:.5em 0}#saved{font-weight:bold;color:#0a5c2b}</style>";

// What follows /status while the page is open: dashboard/settings/, built with the
// dashboard into every language folder, so the file routes serve it at this one address.
// The page without script keeps the lines it came with.
constexpr std::string_view follow_script_tag = R"(<script src="/settings.js"></script>)";

// The address the link reports wins; the stored one stands in until the link has reported any.
std::string address_of(const LinkStatus& status, std::string_view saved) {
    return status.machine.empty() ? std::string(saved) : status.machine;
}

// An absent time is written as null, so the key is there either way.
nlohmann::json time_or_null(const std::optional<WallClock::time_point>& at) {
    return at ? nlohmann::json(utc_text(*at)) : nlohmann::json(nullptr);
}

std::string saved_address(ServerContext& context) {
    auto row = context.machine().store().current_settings();
    if (!row) return {};
    return shown_address(row->settings);
}

}  // namespace

std::vector<std::string> status_summary(const LinkStatus& s, std::string_view saved, Language language) {
    std::vector<std::string> lines;
    const std::string machine = address_of(s, saved);
    if (!saved.empty() && machine != saved) {
        // Saved a moment ago: the link has not read the new address yet.
        lines.push_back(say(Words::connecting_to, language, {saved}));
    } else {
        switch (s.state) {
            case LinkStatus::State::connected:
                lines.push_back(say(Words::connected_since, language, {machine, local_time_text(s.since)}));
                break;
            case LinkStatus::State::connecting:
                lines.push_back(say(Words::connecting_to, language, {machine}));
                break;
            case LinkStatus::State::not_connected:
                lines.push_back(say(Words::not_connected, language,
                                    {machine, kind_words(s.kind, language), s.reason, local_time_text(s.since)}));
                break;
        }
    }
    if (s.last_event) lines.push_back(say(Words::last_event, language, {local_time_text(*s.last_event)}));
    if (s.call_failure)
        lines.push_back(say(Words::last_failed_call, language,
                            {s.call_failure->path, local_time_text(s.call_failure->at),
                             kind_words(s.call_failure->kind, language), s.call_failure->reason}));
    // A host name or a system's text may hold controls that would turn the
    // sentence around on the page; they are shown as the log shows them.
    // A system's text that is not UTF-8 is shown with its bad bytes replaced.
    for (auto& line : lines) line = valid_utf8(escape_controls(line));
    return lines;
}

void put_link_state(nlohmann::json& j, const LinkStatus& s, std::string_view saved, std::string_view version,
                    Language language) {
    j["version"] = version;
    j["machine"] = address_of(s, saved);
    j["saved_machine"] = saved;
    j["state"] = state_text(s.state);
    j["since"] = utc_text(s.since);
    j["last_failure"] = s.failed_at ? nlohmann::json{{"reason", s.reason},
                                                     {"kind", kind_name(s.kind)},
                                                     {"at", utc_text(*s.failed_at)}}
                                    : nlohmann::json(nullptr);
    j["last_event"] = time_or_null(s.last_event);
    j["last_call_failure"] = s.call_failure ? nlohmann::json{{"path", s.call_failure->path},
                                                             {"reason", s.call_failure->reason},
                                                             {"kind", kind_name(s.call_failure->kind)},
                                                             {"at", utc_text(s.call_failure->at)}}
                                            : nlohmann::json(nullptr);
    j["summary"] = status_summary(s, saved, language);
}

std::string status_json(const LinkStatus& s, std::string_view saved, std::string_view version,
                        WallClock::time_point started, WallClock::time_point now, Language language,
                        const std::optional<UnreadableFile>& unreadable) {
    nlohmann::json j;
    put_link_state(j, s, saved, version, language);
    j["started"] = utc_text(started);
    j["now"] = utc_text(now);
    j["settings_unreadable"] = unreadable ? nlohmann::json{{"reason", unreadable->reason},
                                                           {"since", utc_text(unreadable->since)}}
                                          : nlohmann::json(nullptr);
    // Outside text (a host name, a system's message) may hold bytes that are not UTF-8.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string unreadable_line(const std::optional<UnreadableFile>& unreadable, Language language) {
    if (!unreadable) return {};
    return valid_utf8(escape_controls(
        say(Words::settings_file_unreadable, language, {local_time_text(unreadable->since), unreadable->reason})));
}

std::string status_block_html(const std::vector<std::string>& summary, std::string_view version,
                              Language language, std::string_view unreadable) {
    std::string block = R"(<hr></hr>)" + std::string(block_style) + R"(<div id="link-status" aria-live="polite">)";
    for (const auto& line : summary) block += "<div>" + html_escape(line) + "</div>";
    block += "</div>";
    // Outside the lines the script redraws from /live, which does not tell it.
    if (!unreadable.empty()) block += R"(<div id="settings-unreadable">)" + html_escape(unreadable) + "</div>";
    block += "<div>" + html_escape(valid_utf8(say(Words::version, language, {version}))) + "</div>";
    block += R"(<div><a href="/log">)" + std::string(words(Words::log_file_link, language)) + "</a></div>";
    block += follow_script_tag;
    return block;
}

std::vector<Route> status_routes(ServerContext& context) {
    Handler get = [&context](const RouteInput& in, Reply reply) {
        Response r;
        r.set_header("Content-Type", "application/json");
        r.body = status_json(context.link().status().read(), saved_address(context), context.program().version,
                             context.program().started, WallClock::now(), request_language(in.request),
                             context.machine().store().file_unreadable());
        reply(std::move(r));
        return true;
    };
    return {Route{"status", "GET", "", "/", -4, std::move(get)}};
}
