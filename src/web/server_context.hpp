#pragma once
// What the server's routes share: the machine, the link, the program's facts,
// the operator's box, the push channel's hub and the queue of saves.
#include "common/background.hpp"
#include "common/clock_text.hpp"
#include "machine/http/client.hpp"
#include "machine/http/machine_access.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class EventLink;
class LiveHub;

// What the operator must be told: "error: " and the reason.
using TellOperator = std::function<void(const std::string& text)>;

// What the program tells of itself: on the settings page and at /status.
struct ProgramFacts {
    std::string build_time;   // RFC 3339, fixed when the program was built
    std::string version;      // the project's version, as in the .exe's version resource
    WallClock::time_point started = WallClock::now();
};

// What the server's routes use, made by main and handed to the server. The
// server tells `machine` the port it listens on, which the settings form and
// every exchange with the machine keep away from.
class ServerContext {
public:
    // `asset_dir`: the folder from the command line that replaces the embedded
    // dashboard; fixed before the server starts, so read without a lock.
    // `log_file`: the file GET /log shows.
    ServerContext(MachineAccess& machine, EventLink& link, ProgramFacts program, TellOperator tell,
                  std::optional<std::string> asset_dir = std::nullopt,
                  std::optional<std::filesystem::path> log_file = std::nullopt);
    ~ServerContext();
    ServerContext(const ServerContext&) = delete;
    ServerContext& operator=(const ServerContext&) = delete;

    MachineAccess& machine() const noexcept { return machine_; }
    EventLink& link() const noexcept { return link_; }
    const ProgramFacts& program() const noexcept { return program_; }
    const std::optional<std::string>& asset_dir() const noexcept { return asset_dir_; }
    const std::optional<std::filesystem::path>& log_file() const noexcept { return log_file_; }
    // What the open pages are pushed (/live).
    LiveHub& live() noexcept { return *live_; }
    void tell(const std::string& text) const { tell_(text); }
    std::uint16_t own_port() const noexcept { return machine_.own_server_port(); }
    // How the pass-through's exchanges run; set before the routes are made.
    // Their answers share one budget (answers_held_total) unless the limits
    // bring their own.
    const ExchangeLimits& exchange_limits() const noexcept { return exchange_limits_; }
    void set_exchange_limits(ExchangeLimits limits) noexcept {
        if (!limits.answers) limits.answers = exchange_limits_.answers;
        exchange_limits_ = std::move(limits);
    }

    // Saves restart the event link and may wait for its connection to close;
    // they run here, one after another, instead of on a request thread. Its
    // jobs still waiting run when the context goes.
    BackgroundQueue& saves() noexcept { return saves_; }

private:
    MachineAccess& machine_;
    EventLink& link_;
    ProgramFacts program_;
    TellOperator tell_;
    const std::optional<std::string> asset_dir_;
    const std::optional<std::filesystem::path> log_file_;
    std::unique_ptr<LiveHub> live_;
    ExchangeLimits exchange_limits_ = with_answer_budget();
    static ExchangeLimits with_answer_budget() {
        ExchangeLimits limits;
        limits.answers = std::make_shared<AnswerBudget>(answers_held_total);
        return limits;
    }
    BackgroundQueue saves_{1024};
};
