#include "web/live_hub.hpp"

#include "common/clock_text.hpp"
#include "machine/state/link_status.hpp"
#include "web/status_routes.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

// One seat: held by its page's session, looked up by the publishers.
struct LiveHub::Place {
    std::mutex mutex;  // held while its sink runs, so the seat's end waits for it
    Language language = Language::en;
    Sink sink;  // empty until subscribed, and again from the seat's end
};

struct LiveHub::Table {
    explicit Table(std::size_t seats) : seats(seats) {}
    const std::size_t seats;
    mutable std::mutex mutex;  // held only to read or change the list, never while a sink runs
    struct Entry {
        const Place* at;  // to find it again at its end
        std::weak_ptr<Place> place;
    };
    std::vector<Entry> places;
    std::size_t subscribed = 0;

    // The seats of the moment, to be told outside the table's lock.
    std::vector<std::shared_ptr<Place>> taken() const {
        std::vector<std::shared_ptr<Place>> out;
        std::lock_guard lock(mutex);
        out.reserve(places.size());
        for (const auto& entry : places)
            if (auto place = entry.place.lock()) out.push_back(std::move(place));
        return out;
    }
};

LiveHub::Seat::Seat(std::shared_ptr<Table> table, std::shared_ptr<Place> place) noexcept
    : table_(std::move(table)), place_(std::move(place)) {}

LiveHub::Seat& LiveHub::Seat::operator=(Seat&& other) noexcept {
    if (this != &other) {
        leave();
        table_ = std::move(other.table_);
        place_ = std::move(other.place_);
    }
    return *this;
}

LiveHub::Seat::~Seat() { leave(); }

void LiveHub::Seat::leave() noexcept {
    if (!place_) return;
    bool was_subscribed = false;
    {
        std::lock_guard lock(place_->mutex);
        was_subscribed = static_cast<bool>(place_->sink);
        place_->sink = nullptr;
    }
    {
        std::lock_guard lock(table_->mutex);
        std::erase_if(table_->places, [this](const Table::Entry& e) { return e.at == place_.get(); });
        if (was_subscribed) --table_->subscribed;
    }
    place_.reset();
    table_.reset();
}


namespace {

// Outside text (a host name, a system's message) may hold bytes that are not UTF-8.
std::string dumped(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

LiveHub::LiveHub(LinkStatusBoard& board, std::string version, std::function<std::string()> saved, std::size_t seats)
    : board_(board),
      version_(std::move(version)),
      saved_(std::move(saved)),
      table_(std::make_shared<Table>(seats)) {
    state_watch_ = board_.add_watcher([this](const LinkStatus&) { publish_state(); });
    event_watch_ = board_.add_event_watcher([this](std::string_view text) { publish_event(text); });
}

// Once the watchers are removed no publish runs, so no seat is told more.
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

LiveHub::Seat LiveHub::take_seat() {
    std::lock_guard lock(table_->mutex);
    if (table_->places.size() >= table_->seats) return {};
    auto place = std::make_shared<Place>();
    table_->places.push_back({place.get(), place});
    return Seat(table_, std::move(place));
}

void LiveHub::subscribe(Seat& seat, Language language, Sink sink) {
    if (!seat || !sink) return;
    Place& place = *seat.place_;
    // The greeting under the seat's own lock: a publisher that finds the seat
    // meanwhile waits for it, so its change comes after the greeting.
    std::lock_guard lock(place.mutex);
    if (place.sink) return;
    place.language = language;
    sink(std::make_shared<const std::string>(state_message(language)));
    place.sink = std::move(sink);
    std::lock_guard count(table_->mutex);
    ++table_->subscribed;
}

std::size_t LiveHub::seats() const noexcept { return table_->seats; }

std::size_t LiveHub::seats_taken() const {
    std::lock_guard lock(table_->mutex);
    return table_->places.size();
}

std::size_t LiveHub::subscribers() const {
    std::lock_guard lock(table_->mutex);
    return table_->subscribed;
}

// Publishes never overlap: the board runs its watchers one change at a time.
void LiveHub::publish_state() {
    const auto places = table_->taken();
    if (places.empty()) return;
    Message in[2];  // made once per language, only when someone reads it
    for (const auto& place : places) {
        std::lock_guard lock(place->mutex);
        if (!place->sink) continue;
        Message& m = in[place->language == Language::zh ? 1 : 0];
        if (!m) m = std::make_shared<const std::string>(state_message(place->language));
        place->sink(m);
    }
}

void LiveHub::publish_event(std::string_view text) {
    const auto places = table_->taken();
    if (places.empty()) return;
    const Message m = std::make_shared<const std::string>(event_message(text));
    for (const auto& place : places) {
        std::lock_guard lock(place->mutex);
        if (place->sink) place->sink(m);
    }
}
