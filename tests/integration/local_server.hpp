#pragma once
// The real server on an ephemeral loopback port, with a fresh profile folder.
#include "../support/client_io.hpp"
#include "../support/temp_home.hpp"
#include "machine/http/client.hpp"
#include "web/api_routes.hpp"
#include "store/settings.hpp"
#include "web/app.hpp"
#include "web/server.hpp"

#include <functional>
#include <memory>
#include <thread>

class LocalServer {
public:
    // `routes` builds the router; default: the program's own route table.
    static constexpr const char* build_time = "2026-12-16T10:00:00.123456+00:00";
    explicit LocalServer(ServerLimits limits = {},
                         std::function<Router()> routes = [] { return make_router(build_time, test_exchange_limits()); }) {
        if (!create_settings_table()) throw std::runtime_error("no settings table");
        auto made = HttpServer::listen("127.0.0.1", 0, 4, limits);
        if (!made) throw std::runtime_error(made.error().text);
        server_ = std::move(*made);
        note_own_server_port(server_->port());
        router_ = routes();
        thread_ = std::thread([this] { server_->serve(router_); });
    }
    ~LocalServer() {
        server_->stop();
        thread_.join();
    }
    std::uint16_t port() const { return server_->port(); }
    void point_at(const std::string& host, std::uint16_t port) {
        if (!insert_settings("127.0.0.1", Settings{host, port})) throw std::runtime_error("can't save settings");
    }

private:
    TempHome home_;  // first member: HOME is set before anything reads it
    std::unique_ptr<HttpServer> server_;
    Router router_;
    std::thread thread_;
};
