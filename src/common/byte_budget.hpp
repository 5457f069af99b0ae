#pragma once
// Bytes that many holders share up to a limit: each takes before it uses and
// gives back once done, from any thread.
#include <atomic>
#include <cstddef>

class ByteBudget {
public:
    explicit ByteBudget(std::size_t limit) noexcept : limit_(limit) {}
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    // False, and nothing taken, when `bytes` would pass the limit.
    bool take(std::size_t bytes) noexcept {
        std::size_t used = used_.load(std::memory_order_relaxed);
        do {
            if (bytes > limit_ || used > limit_ - bytes) return false;
        } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
        return true;
    }
    // Whether `bytes` would fit now; nothing is taken.
    bool has_room(std::size_t bytes) const noexcept {
        return bytes <= limit_ && used_.load(std::memory_order_relaxed) <= limit_ - bytes;
    }
    void give(std::size_t bytes) noexcept { used_.fetch_sub(bytes, std::memory_order_relaxed); }
    std::size_t used() const noexcept { return used_.load(std::memory_order_relaxed); }

private:
    const std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};
