#include "platform/network.hpp"

namespace platform {
bool reuse_listen_address() noexcept { return false; }
}  // namespace platform
