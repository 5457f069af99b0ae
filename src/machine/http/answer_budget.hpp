#pragma once
// What the machine's answers may take together while they are held: each one
// is capped on its own (ExchangeLimits::body_bytes), but many large ones at
// once would still add up without end (16 answers of 60 MiB took 847 MB).
#include "common/byte_budget.hpp"

#include <cstddef>
#include <memory>

using AnswerBudget = ByteBudget;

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
