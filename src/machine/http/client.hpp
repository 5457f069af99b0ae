#pragma once
// One HTTP/1.1 exchange with the machine on a fresh connection, driven
// asynchronously so that a slow machine holds no thread.
#include "common/error.hpp"
#include "machine/http/answer_budget.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace boost::asio {
class io_context;
}

struct MachineTarget {
    std::string host;  // as it stands in the URL (brackets kept for IPv6)
    std::uint16_t port = 0;
    std::string target;  // path and query, as sent on the request line
    std::string host_header() const { return host + ":" + std::to_string(port); }
};

struct MachineRequest {
    std::string method = "GET";
    MachineTarget to;
    std::vector<std::pair<std::string, std::string>> headers;  // written as given, in order
    std::string body;
    // The port on which this program's own server listens (0: none). A machine
    // address that leads back to it would make every call forward itself again,
    // without end; such an exchange fails before anything is sent.
    std::uint16_t own_server_port = 0;
};

struct MachineResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
    std::string body;
    // The body's share of ExchangeLimits::answers (null without one): kept with
    // the body's bytes for as long as they are held.
    std::shared_ptr<const void> hold;
};

// Machine JSON nested deeper than this is not read: the JSON library parses and
// writes one level per call, and a hostile document would end the program.
inline constexpr std::size_t machine_json_depth = 512;

// How an exchange drives its socket. `best`: what suits this system (POSIX:
// the connect issued directly, the request sent at once, then waits for
// readiness; Windows: completion-based calls). `completion`: Asio's connect,
// write and read completions on every system, so that path runs on Linux too.
enum class ClientIo { best, completion };

struct ExchangeLimits {
    std::chrono::milliseconds connect{5000};
    std::chrono::milliseconds whole{60000};
    std::size_t body_bytes = 64 * 1024 * 1024;
    // Interim (1xx) answers taken before the final one; a machine that sends
    // more would keep the call reading forever.
    std::size_t interim_answers = 8;
    // Shared by the calls that carry it: the answers' bytes held at one time
    // (null: each answer is bounded by body_bytes only).
    std::shared_ptr<AnswerBudget> answers;
    ClientIo io = ClientIo::best;
};

// What a server shares among its calls (see ExchangeLimits::answers).
inline constexpr std::size_t answers_held_total = 256 * 1024 * 1024;

// An exchange whose answer found the shared budget spent fails with the kind
// too_many_answers (it may succeed later, once other answers are gone); one
// stopped by its caller (ExchangeCancel) with the kind abandoned.

using ExchangeDone = std::function<void(Result<MachineResponse>)>;

// Stops an exchange that is still running: its connection is closed and `done`
// gets a failure of the kind abandoned. Call it on the exchange's runtime
// thread; once the exchange is over it does nothing.
using ExchangeCancel = std::function<void()>;

// Starts the exchange on `ioc`, which must be run by a single thread; `done`
// runs once, on that thread (it may have run when this returns).
ExchangeCancel exchange_async(boost::asio::io_context& ioc, MachineRequest request, ExchangeLimits limits,
                              ExchangeDone done);

// Lets another thread abandon blocking exchanges: stop() ends the one under way
// (it fails as abandoned) and makes every later one fail before it
// starts. Used where a caller must not wait out a call's whole limit (a link
// that stops while a status check runs).
class ExchangeStop {
public:
    void stop();
    bool stopped() const;

private:
    friend Result<MachineResponse> exchange_blocking(MachineRequest, ExchangeLimits, ExchangeStop*);
    mutable std::mutex mutex_;
    bool stopped_ = false;
    std::function<void()> cancel_;  // of the exchange under way; hands the cancel to its runtime
};

// Runs one exchange to completion on a private runtime, blocking the caller.
Result<MachineResponse> exchange_blocking(MachineRequest request, ExchangeLimits limits, ExchangeStop* stop = nullptr);
