#pragma once
// The machine as this program reaches it: the store that keeps its address,
// and the port of this program's own server, which no exchange may reach.
#include <atomic>
#include <cstdint>

class SettingsStore;

class MachineAccess {
public:
    explicit MachineAccess(SettingsStore& store) noexcept : store_(store) {}
    MachineAccess(const MachineAccess&) = delete;
    MachineAccess& operator=(const MachineAccess&) = delete;

    SettingsStore& store() const noexcept { return store_; }

    // Told by the server once it listens (0 until then, and without a server).
    void note_own_server_port(std::uint16_t port) noexcept { own_port_.store(port, std::memory_order_relaxed); }
    std::uint16_t own_server_port() const noexcept { return own_port_.load(std::memory_order_relaxed); }

private:
    SettingsStore& store_;
    std::atomic<std::uint16_t> own_port_{0};
};
