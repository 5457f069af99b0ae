#include "web/server_context.hpp"

#include "machine/link/ws_link.hpp"
#include "store/settings.hpp"
#include "web/live_hub.hpp"

ServerContext::ServerContext(MachineAccess& machine, EventLink& link, ProgramFacts program, TellOperator tell,
                             std::optional<std::string> asset_dir, std::optional<std::filesystem::path> log_file)
    : machine_(machine),
      link_(link),
      program_(std::move(program)),
      tell_(std::move(tell)),
      asset_dir_(std::move(asset_dir)),
      log_file_(std::move(log_file)) {
    live_ = std::make_unique<LiveHub>(link_.status(), program_.version, [this] {
        auto row = machine_.store().current_settings();
        return row ? shown_address(row->settings) : std::string();
    });
}

// The saves still queued run first (saves_ is the last member), while the hub still watches.
ServerContext::~ServerContext() = default;
