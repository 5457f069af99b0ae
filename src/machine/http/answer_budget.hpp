#pragma once
// What the machine's answers may take together while they are held: each one
// is capped on its own (ExchangeLimits::body_bytes), but many large ones at
// once would still add up without end (16 answers of 60 MiB took 847 MB).
#include <atomic>
#include <cstddef>
#include <memory>

class AnswerBudget {
public:
    explicit AnswerBudget(std::size_t limit) noexcept : limit_(limit) {}
    AnswerBudget(const AnswerBudget&) = delete;
    AnswerBudget& operator=(const AnswerBudget&) = delete;

    bool take(std::size_t bytes) noexcept {
        std::size_t used = used_.load(std::memory_order_relaxed);
        do {
            if (bytes > limit_ || used > limit_ - bytes) return false;
        } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
        return true;
    }
    void give(std::size_t bytes) noexcept { used_.fetch_sub(bytes, std::memory_order_relaxed); }
    std::size_t used() const noexcept { return used_.load(std::memory_order_relaxed); }

private:
    const std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

// One answer's part of a budget: it grows as the answer's bytes arrive and is
// given back whole when the last holder of those bytes lets it go (the
// response to the browser, once it is sent).
class AnswerShare {
public:
    explicit AnswerShare(std::shared_ptr<AnswerBudget> budget) noexcept : budget_(std::move(budget)) {}
    ~AnswerShare() { budget_->give(bytes_); }
    AnswerShare(const AnswerShare&) = delete;
    AnswerShare& operator=(const AnswerShare&) = delete;

    bool grow(std::size_t bytes) noexcept {
        if (!budget_->take(bytes)) return false;
        bytes_ += bytes;
        return true;
    }

private:
    std::shared_ptr<AnswerBudget> budget_;  // shared: a share may outlive whoever made the budget
    std::size_t bytes_ = 0;
};
