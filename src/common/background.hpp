#pragma once
// One background thread that runs blocking jobs in order, so request threads
// never wait on them (a settings save waits for the event link to restart).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class BackgroundQueue {
public:
    explicit BackgroundQueue(std::size_t capacity) : capacity_(capacity) {}
    ~BackgroundQueue() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    // false when the queue is full; the job is then not run.
    bool push(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        if (jobs_.size() >= capacity_) return false;
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        jobs_.push_back(std::move(job));
        cv_.notify_one();
        return true;
    }

private:
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            try {
                job();
            } catch (...) {
                // A job's failure is its own (it answers its caller); the queue goes on.
            }
        }
    }

    std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool quit_ = false;
    std::thread thread_;
};
