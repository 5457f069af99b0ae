#include "common/deadlines.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <vector>

namespace net = boost::asio;

namespace {
constexpr auto sweep_period = std::chrono::milliseconds(250);
}

class DeadlineService : public net::execution_context::service {
public:
    using key_type = DeadlineService;
    static inline net::execution_context::id id;

    explicit DeadlineService(net::execution_context& context)
        : service(context), timer_(static_cast<net::io_context&>(context)) {}

    void add(Expiring* e) {
        if (shut_) return;
        e->next_ = head_;
        if (head_) head_->prev_ = e;
        head_ = e;
        if (!armed_) arm();
    }

    void remove(Expiring* e) noexcept {
        if (shut_) return;
        if (e->prev_) e->prev_->next_ = e->next_; else head_ = e->next_;
        if (e->next_) e->next_->prev_ = e->prev_;
        e->prev_ = e->next_ = nullptr;
        // Nothing left to watch: let the runtime's run() return when it is otherwise done.
        if (!head_ && armed_) timer_.cancel();
    }

private:
    // The runtime is going away: holders still alive are destroyed with its
    // pending handlers, in any order, so the list must no longer be touched.
    void shutdown() override {
        shut_ = true;
        for (Expiring* e = head_; e;) {
            Expiring* next = e->next_;
            e->prev_ = e->next_ = nullptr;
            e = next;
        }
        head_ = nullptr;
        timer_.cancel();
    }

    void arm() {
        armed_ = true;
        timer_.expires_after(sweep_period);
        timer_.async_wait([this](const boost::system::error_code& ec) {
            armed_ = false;
            if (ec) {
                if (head_) arm();  // cancelled as the last one left, and a new one came since
                return;
            }
            sweep();
            if (head_) arm();
        });
    }

    void sweep() {
        const auto now = Expiring::clock::now();
        std::vector<Expiring*> late;
        for (Expiring* e = head_; e; e = e->next_)
            if (e->at_ <= now) late.push_back(e);
        // Expiry only closes sockets; the holders go away later, from their handlers.
        for (Expiring* e : late) {
            e->at_ = Expiring::clock::time_point::max();
            e->on_expired();
        }
    }

    net::steady_timer timer_;
    Expiring* head_ = nullptr;
    bool armed_ = false;
    bool shut_ = false;
};

Expiring::Expiring(net::io_context& io) : service_(net::use_service<DeadlineService>(io)) { service_.add(this); }

Expiring::~Expiring() { service_.remove(this); }
