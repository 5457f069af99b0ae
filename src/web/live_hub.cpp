#include "web/live_hub.hpp"

#include "common/clock_text.hpp"
#include "machine/state/link_status.hpp"
#include "web/status_routes.hpp"

#include <nlohmann/json.hpp>

#include <utility>

namespace {

// Outside text (a host name, a system's message) may hold bytes that are not UTF-8.
std::string dumped(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

LiveHub::LiveHub(LinkStatusBoard& board, std::string version, std::function<std::string()> saved)
    : board_(board), version_(std::move(version)), saved_(std::move(saved)) {
    state_watch_ = board_.add_watcher([this](const LinkStatus&) { publish_state(); });
    event_watch_ = board_.add_event_watcher([this](std::string_view text) { publish_event(text); });
}

LiveHub::~LiveHub() {
    board_.remove_watcher(state_watch_);
    board_.remove_event_watcher(event_watch_);
}

std::string LiveHub::state_message(Language language) const {
    const LinkStatus s = board_.read();
    const std::string saved = saved_ ? saved_() : std::string();
    const bool failed = s.state == LinkStatus::State::not_connected;
    nlohmann::json j;
    j["type"] = "state";
    j["state"] = state_text(s.state);
    j["machine"] = s.machine.empty() ? saved : s.machine;
    j["since"] = utc_text(s.since);
    j["kind"] = failed ? nlohmann::json(kind_name(s.kind)) : nlohmann::json(nullptr);
    j["reason"] = failed ? nlohmann::json(s.reason) : nlohmann::json(nullptr);
    j["summary"] = status_summary(s, saved, language);
    j["version"] = version_;
    return dumped(j);
}

std::string LiveHub::event_message(std::string_view machine_text) {
    nlohmann::json j;
    j["type"] = "event";
    j["action"] = nullptr;
    j["error"] = nullptr;
    // The machine's message as the link reads it; a page only needs what happened.
    // Nested deeper than a page could care for, it is taken as no action.
    const auto doc = nlohmann::json::parse(
        machine_text, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) { return depth <= 8; }, false);
    if (doc.is_object()) {
        if (auto a = doc.find("action"); a != doc.end() && a->is_string()) j["action"] = *a;
        if (auto e = doc.find("error"); e != doc.end() && e->is_string()) j["error"] = *e;
    }
    return dumped(j);
}

LiveHub::Id LiveHub::subscribe(Language language, Sink sink) {
    std::lock_guard lock(mutex_);
    // The greeting under the lock: a change made meanwhile comes after it.
    sink(std::make_shared<const std::string>(state_message(language)));
    const Id id = next_++;
    subscribers_.emplace(id, Subscriber{language, std::move(sink)});
    return id;
}

void LiveHub::unsubscribe(Id id) {
    std::lock_guard lock(mutex_);
    subscribers_.erase(id);
}

std::size_t LiveHub::subscribers() const {
    std::lock_guard lock(mutex_);
    return subscribers_.size();
}

void LiveHub::publish_state() {
    std::lock_guard lock(mutex_);
    if (subscribers_.empty()) return;
    Message in[2];  // made once per language, only when someone reads it
    for (auto& [id, s] : subscribers_) {
        Message& m = in[s.language == Language::zh ? 1 : 0];
        if (!m) m = std::make_shared<const std::string>(state_message(s.language));
        s.sink(m);
    }
}

void LiveHub::publish_event(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (subscribers_.empty()) return;
    const Message m = std::make_shared<const std::string>(event_message(text));
    for (auto& [id, s] : subscribers_) s.sink(m);
}
