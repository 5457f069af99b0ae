#pragma once

namespace platform {

// Whether a listening socket may take SO_REUSEADDR. On POSIX it only lets a
// restart bind past TIME_WAIT; on Windows it would let a second copy of the
// program steal a port that is in use, so there it stays off.
bool reuse_listen_address() noexcept;

}  // namespace platform
