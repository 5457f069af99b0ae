#pragma once
// One HTTP/1.1 exchange with the machine on a fresh connection, driven
// asynchronously so that a slow machine holds no thread.
#include "common/error.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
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
    ClientIo io = ClientIo::best;
};

using ExchangeDone = std::function<void(Result<MachineResponse>)>;

// Starts the exchange on `ioc`, which must be run by a single thread; `done`
// runs once, on that thread.
void exchange_async(boost::asio::io_context& ioc, MachineRequest request, ExchangeLimits limits, ExchangeDone done);

// Runs one exchange to completion on a private runtime, blocking the caller.
Result<MachineResponse> exchange_blocking(MachineRequest request, ExchangeLimits limits);
