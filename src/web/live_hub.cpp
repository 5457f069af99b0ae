#include "web/live_hub.hpp"

#include "common/clock_text.hpp"
#include "machine/state/link_status.hpp"
#include "web/status_routes.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t ticks_now() noexcept { return Clock::now().time_since_epoch().count(); }

}  // namespace

// One seat: held by its page's session, looked up by the publishers.
struct LiveHub::Place {
    std::mutex mutex;  // held while its sink runs, so the seat's end waits for it
    Language language = Language::en;
    Sink sink;  // empty until subscribed, and again from the seat's end
    End end;
    Message last_state;  // the state message it was told last: a change it already had is not told again
    std::atomic<std::int64_t> active{ticks_now()};  // when it was last told or said something
};

struct LiveHub::Table {
    explicit Table(LiveRules rules) : rules(rules) {}
    const LiveRules rules;
    mutable std::mutex mutex;  // held only to read or change the list, never while a sink runs
    struct Entry {
        Place* at;  // alive while its entry is here: a seat's end removes the entry first
        std::weak_ptr<Place> place;
        std::string peer;
        bool this_pc;
        bool subscribed;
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

    // Under the lock: the entry of `place` gone, and its count with it.
    void remove(const Place* place) {
        const auto at = std::find_if(places.begin(), places.end(), [place](const Entry& e) { return e.at == place; });
        if (at == places.end()) return;  // given to a newer page already
        if (at->subscribed) --subscribed;
        places.erase(at);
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

void LiveHub::Seat::touch() noexcept {
    if (place_) place_->active.store(ticks_now(), std::memory_order_relaxed);
}

void LiveHub::Seat::leave() noexcept {
    if (!place_) return;
    {
        std::lock_guard lock(place_->mutex);
        place_->sink = nullptr;
        place_->end = nullptr;
    }
    {
        std::lock_guard lock(table_->mutex);
        table_->remove(place_.get());
    }
    place_.reset();
    table_.reset();
}

namespace {

// Outside text (a host name, a system's message) may hold bytes that are not UTF-8.
std::string dumped(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// At most `bytes` of `text`, never ending inside a character.
std::string cut(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

LiveHub::LiveHub(LinkStatusBoard& board, std::string version, std::function<std::string()> saved, LiveRules rules)
    : board_(board),
      version_(std::move(version)),
      saved_(std::move(saved)),
      table_(std::make_shared<Table>(rules)) {
    state_watch_ = board_.watch([this](const LinkStatus&) { publish_state(); });
    event_watch_ = board_.watch_events([this](std::string_view text) { publish_event(text); });
}

// Once the watchers are removed no publish runs; then the summing thread ends,
// and no seat is told more.
LiveHub::~LiveHub() {
    state_watch_.end();
    event_watch_.end();
    {
        std::lock_guard lock(events_mutex_);
        ending_ = true;
    }
    events_cv_.notify_all();
    if (summer_.joinable()) summer_.join();
}

std::string LiveHub::state_message(Language language) const {
    nlohmann::json j;
    put_link_state(j, board_.read(), saved_ ? saved_() : std::string(), version_, language);
    j["type"] = "state";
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
        if (auto a = doc.find("action"); a != doc.end() && a->is_string())
            j["action"] = cut(a->get_ref<const std::string&>(), action_bytes);
        if (auto e = doc.find("error"); e != doc.end() && e->is_string())
            j["error"] = cut(e->get_ref<const std::string&>(), error_bytes);
    }
    return dumped(j);
}

LiveHub::Seat LiveHub::take_seat(const std::string& peer, bool this_pc) {
    std::shared_ptr<Place> given_up;
    Seat seat;
    {
        std::lock_guard lock(table_->mutex);
        const LiveRules& rules = table_->rules;
        auto& places = table_->places;
        std::size_t others = 0, theirs = 0;
        for (const auto& e : places) {
            if (e.this_pc) continue;
            ++others;
            if (e.peer == peer) ++theirs;
        }
        const std::size_t others_at_most = rules.seats - std::min(rules.kept_for_this_pc, rules.seats);
        // Whose seat a newer page may have, when there is none for it.
        using Pick = bool (*)(const Table::Entry&, const std::string&);
        Pick from = nullptr;
        if (!this_pc && theirs >= rules.per_other_pc)
            from = [](const Table::Entry& e, const std::string& p) { return !e.this_pc && e.peer == p; };
        else if (!this_pc && (others >= others_at_most || places.size() >= rules.seats))
            from = [](const Table::Entry& e, const std::string&) { return !e.this_pc; };
        else if (this_pc && places.size() >= rules.seats)
            from = [](const Table::Entry&, const std::string&) { return true; };
        if (from) {
            // The page idle longest; for this PC, another PC's before its own.
            const auto idle_since = ticks_now() - Clock::duration(rules.idle).count();
            const Table::Entry* oldest = nullptr;
            for (const auto& e : places) {
                if (!e.subscribed || !from(e, peer)) continue;
                const auto active = e.at->active.load(std::memory_order_relaxed);
                if (active > idle_since) continue;
                if (!oldest || (oldest->this_pc && !e.this_pc) ||
                    (oldest->this_pc == e.this_pc && active < oldest->at->active.load(std::memory_order_relaxed)))
                    oldest = &e;
            }
            if (!oldest) return {};
            given_up = oldest->place.lock();
            table_->remove(oldest->at);
        }
        auto place = std::make_shared<Place>();
        places.push_back({place.get(), place, peer, this_pc, false});
        seat = Seat(table_, std::move(place));
    }
    // The page whose seat it was is told to end, outside the table's lock.
    if (given_up) {
        End end;
        {
            std::lock_guard lock(given_up->mutex);
            given_up->sink = nullptr;
            end = std::move(given_up->end);
        }
        if (end) end();
    }
    return seat;
}

void LiveHub::subscribe(Seat& seat, Language language, Sink sink, End end) {
    if (!seat || !sink) return;
    Place& place = *seat.place_;
    // The greeting under the seat's own lock: a publisher that finds the seat
    // meanwhile waits for it, so its change comes after the greeting.
    std::lock_guard lock(place.mutex);
    if (place.sink) return;
    {
        std::lock_guard table(table_->mutex);
        const auto entry = std::find_if(table_->places.begin(), table_->places.end(),
                                        [&](const Table::Entry& e) { return e.at == &place; });
        if (entry == table_->places.end() || entry->subscribed) return;
        entry->subscribed = true;
        ++table_->subscribed;
    }
    place.language = language;
    place.active.store(ticks_now(), std::memory_order_relaxed);
    place.last_state = std::make_shared<const std::string>(state_message(language));
    sink(place.last_state);
    place.sink = std::move(sink);
    place.end = std::move(end);
}

const LiveRules& LiveHub::rules() const noexcept { return table_->rules; }

std::size_t LiveHub::seats_taken() const {
    std::lock_guard lock(table_->mutex);
    return table_->places.size();
}

std::size_t LiveHub::subscribers() const {
    std::lock_guard lock(table_->mutex);
    return table_->subscribed;
}

// Publishes of the state never overlap: the board runs its watchers one change at a time.
void LiveHub::publish_state() {
    const auto places = table_->taken();
    if (places.empty()) return;
    Message in[2];  // made once per language, only when someone reads it
    const auto now = ticks_now();
    for (const auto& place : places) {
        std::lock_guard lock(place->mutex);
        if (!place->sink) continue;
        Message& m = in[place->language == Language::zh ? 1 : 0];
        if (!m) m = std::make_shared<const std::string>(state_message(place->language));
        // Greeted after the change and before this publish: it has it already.
        if (place->last_state && *place->last_state == *m) continue;
        place->last_state = m;
        place->active.store(now, std::memory_order_relaxed);
        place->sink(m);
    }
}

void LiveHub::tell_all(const Message& message) {
    const auto places = table_->taken();
    const auto now = ticks_now();
    for (const auto& place : places) {
        std::lock_guard lock(place->mutex);
        if (!place->sink) continue;
        place->active.store(now, std::memory_order_relaxed);
        place->sink(message);
    }
}

void LiveHub::refill(Clock::time_point now) {
    const LiveRules& rules = table_->rules;
    const double gained =
        counted_ == Clock::time_point{}
            ? rules.event_burst
            : std::chrono::duration<double>(now - counted_) / std::chrono::duration<double>(rules.event_gap);
    may_tell_ = std::min<double>(rules.event_burst, may_tell_ + gained);
    counted_ = now;
}

void LiveHub::publish_event(std::string_view text) {
    if (subscribers() == 0) return;
    Message m = std::make_shared<const std::string>(event_message(text));
    const bool ends_contact = m->find(R"("action":"contact_end")") != std::string::npos;
    std::unique_lock lock(events_mutex_);
    refill(Clock::now());
    if (!held_ && may_tell_ >= 1) {
        may_tell_ -= 1;
        std::lock_guard telling(telling_mutex_);
        lock.unlock();
        tell_all(m);
        return;
    }
    // A flood: the pages are told the last event of it at the next turn, a
    // contact's end (on which they read the machine again) before any other.
    if (!held_ || ends_contact || !held_ends_contact_) {
        held_ = std::move(m);
        held_ends_contact_ = held_ends_contact_ || ends_contact;
    }
    if (!summer_.joinable()) summer_ = std::thread([this] { send_summed(); });
    lock.unlock();
    events_cv_.notify_one();
}

void LiveHub::send_summed() {
    std::unique_lock lock(events_mutex_);
    while (true) {
        events_cv_.wait(lock, [this] { return ending_ || held_; });
        if (ending_) return;
        refill(Clock::now());
        if (may_tell_ < 1) {
            const auto turn =
                counted_ + std::chrono::duration_cast<Clock::duration>(table_->rules.event_gap * (1 - may_tell_));
            if (events_cv_.wait_until(lock, turn, [this] { return ending_; })) return;
            refill(Clock::now());
        }
        may_tell_ = std::max(0.0, may_tell_ - 1);
        Message m = std::move(held_);
        held_ = nullptr;
        held_ends_contact_ = false;
        {
            std::lock_guard telling(telling_mutex_);
            lock.unlock();
            tell_all(m);
        }
        lock.lock();
    }
}
