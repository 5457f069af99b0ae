#pragma once
// Coarse time limits for the many sockets of one single-threaded runtime.
// Instead of a kernel timer for every read, write and connect, each holder
// only notes when it must be done; one sweep per runtime, four times a second
// while anything is registered, expires whatever is late. Setting a limit is a
// plain store, so the hot path makes no system call for it.
//
// Kept for what it measured against one Asio steady_timer per holder, re-armed
// for every read, write and connect as Beast's streams do (A/B, alternating
// builds, medians of 6 wrk runs, on a loaded machine with ±30 % spread): requests/s
// +21 % / +35 % on the 1 KB shell at 16 / 64 connections, +17 % on the GET
// pass-through at 64 (-2 % at 16), +17 % / +20 % on the POST; CPU per GET at 64
// connections 93 µs instead of 114 µs (medians of 3).
#include <chrono>

namespace boost::asio {
class io_context;
}

class DeadlineService;

class Expiring {
public:
    using clock = std::chrono::steady_clock;

    // Registers with `io`'s sweep; the runtime must be run by one thread, and
    // the object must be created, changed and destroyed on that thread.
    explicit Expiring(boost::asio::io_context& io);
    virtual ~Expiring();
    Expiring(const Expiring&) = delete;
    Expiring& operator=(const Expiring&) = delete;

    void expire_at(clock::time_point at) noexcept { at_ = at; }
    void expire_after(clock::duration d) noexcept { at_ = clock::now() + d; }
    void expire_never() noexcept { at_ = clock::time_point::max(); }

protected:
    // Runs on the runtime's thread once the limit has passed; the limit is
    // cleared first, so it runs once per limit set.
    virtual void on_expired() = 0;

private:
    friend class DeadlineService;
    DeadlineService& service_;
    clock::time_point at_ = clock::time_point::max();
    Expiring* prev_ = nullptr;
    Expiring* next_ = nullptr;
};
