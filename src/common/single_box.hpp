#pragma once
// At most one operator's box of a kind up at a time. Each box waits for its OK
// on a thread of its own; boxes that piled up (a machine failing every check
// while nobody is at the screen) would each hold a thread for as long.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>

class SingleBox {
public:
    // Shows `text` with `show(text)` on a thread of its own, then calls
    // `closed(shown)` there, unless a box of this kind is still up. False when
    // no box was started (one is up, or no thread could be made).
    template <class Show, class Closed>
    bool open(Show show, std::string text, Closed closed) {
        bool expected = false;
        if (!up_->compare_exchange_strong(expected, true)) return false;
        try {
            // The flag is shared with the thread: the box may outlive its owner.
            std::thread([up = up_, show = std::move(show), text = std::move(text), closed = std::move(closed)]() mutable {
                const bool shown = show(text);
                up->store(false);
                closed(shown);
            }).detach();
        } catch (...) {
            up_->store(false);
            return false;
        }
        return true;
    }

private:
    std::shared_ptr<std::atomic<bool>> up_ = std::make_shared<std::atomic<bool>>(false);
};
