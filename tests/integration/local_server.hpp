#pragma once
// The real server on an ephemeral loopback port, with a store and an event link
// of its own in a fresh temporary folder.
#include "../support/client_io.hpp"
#include "../support/store_and_link.hpp"
#include "machine/http/client.hpp"
#include "web/api_routes.hpp"
#include "store/settings.hpp"
#include "web/app.hpp"
#include "web/live_routes.hpp"
#include "web/live_hub.hpp"
#include "http/server.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

class LocalServer {
public:
    // `routes` builds the router; default: the program's own route table.
    static constexpr const char* build_time = "2026-12-16T10:00:00.123456+00:00";
    static constexpr const char* version = "9.8.7";
    // Its worker threads; connections go to them in turn.
    static constexpr unsigned workers = 4;
    // `address`: where it listens; the program listens on every interface.
    // `log_file`: what GET /log shows.
    explicit LocalServer(ServerLimits limits = {},
                         std::function<Router(ServerContext&)> routes = [](ServerContext& c) { return make_router(c); },
                         const std::string& address = "127.0.0.1", std::optional<std::string> asset_dir = {},
                         std::optional<std::filesystem::path> log_file = {}) {
        if (!parts_.store.create_settings_table()) throw std::runtime_error("no settings table");
        auto made = HttpServer::listen(address, 0, workers, limits);
        if (!made) throw std::runtime_error(made.error().text);
        server_ = std::move(*made);
        parts_.machine.note_own_server_port(server_->port());
        context_ = std::make_unique<ServerContext>(parts_.machine, parts_.link, ProgramFacts{build_time, version},
                                                   [](const std::string&) {}, std::move(asset_dir),
                                                   std::move(log_file));
        context_->set_exchange_limits(test_exchange_limits());
        router_ = routes(*context_);
        thread_ = std::thread([this] { server_->serve(router_); });
    }
    ~LocalServer() {
        server_->stop();
        thread_.join();
        context_.reset();  // saves still queued run now, while the link is there
    }
    std::uint16_t port() const { return server_->port(); }
    void point_at(const std::string& host, std::uint16_t port) {
        if (!parts_.store.insert_settings("127.0.0.1", Settings{host, port}))
            throw std::runtime_error("can't save settings");
    }
    SettingsStore& store() { return parts_.store; }
    const TempFolder& folder() const { return parts_.folder; }
    EventLink& link() { return parts_.link; }
    MachineAccess& machine() { return parts_.machine; }
    LiveHub& live() { return context_->live(); }

private:
    StoreAndLink parts_;
    std::unique_ptr<HttpServer> server_;
    std::unique_ptr<ServerContext> context_;
    Router router_;
    std::thread thread_;
};
