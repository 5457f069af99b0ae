#pragma once
// Which of the client's two I/O paths a test drives. By default the system's
// best; PELORIN_TEST_CLIENT_IO=completion (set by a second CTest run of the
// suites that call the machine) takes the completion-based one, the path
// Windows runs, so that it is exercised here and under the sanitizers too.
#include "machine/http/client.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

inline ExchangeLimits test_exchange_limits() {
    ExchangeLimits limits;
    const char* io = std::getenv("PELORIN_TEST_CLIENT_IO");
    if (!io || std::string_view(io).empty() || std::string_view(io) == "best") return limits;
    if (std::string_view(io) != "completion") throw std::invalid_argument("PELORIN_TEST_CLIENT_IO: best or completion");
    limits.io = ClientIo::completion;
    return limits;
}
