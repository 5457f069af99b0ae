#pragma once
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// Whether a listening socket may take SO_REUSEADDR. On POSIX it only lets a
// restart bind past TIME_WAIT; on Windows it would let a second copy of the
// program steal a port that is in use, so there it stays off.
bool reuse_listen_address() noexcept;

// This PC's own names in lower case: its host name, and with its domain where
// the system knows one without asking the network. A request that names any
// other host reached us through somebody else's name service.
std::vector<std::string> own_host_names();

// The addresses of this PC's network interfaces, loopback included: each as
// its raw bytes (4 for IPv4, 16 for IPv6). Empty when the system won't say.
std::vector<std::string> own_addresses();

// The addresses `host` (a name, an IPv4 address or a bracketed IPv6 address)
// resolves to, each as raw bytes as own_addresses gives them. Empty when it
// resolves to nothing. Blocks while the system's resolver asks.
std::vector<std::string> resolve_addresses(std::string_view host);

// Asks the allocator to hand large freed blocks back to the system at once
// instead of keeping them for later (big request bodies come and go).
void return_large_blocks() noexcept;

// A connected TCP socket's handle, as the system knows it.
using NativeSocket = std::uintptr_t;

// Switches on TCP keep-alive: after `idle` without traffic the system probes
// the peer every `interval`, and ends the connection when `probes` go
// unanswered. False when the system refused.
bool keep_alive(NativeSocket socket, std::chrono::seconds idle, std::chrono::seconds interval, int probes) noexcept;

// How a client socket is best driven here. POSIX: a non-blocking connect may be
// followed at once by a send (it reports "would block" until the connection is
// up) and by waits for readiness, which saves system calls on a fresh
// connection per call. Windows: a send before the connect completes fails, and
// readiness waits go through a select() thread; completion-based calls fit.
#ifdef _WIN32
inline constexpr bool io_by_readiness = false;
#else
inline constexpr bool io_by_readiness = true;
#endif

// Starts a TCP connect on a non-blocking socket and returns at once: no error
// when the connection is up or on its way (a failure then shows on the first
// send), otherwise the system's error.
std::error_code start_connect(NativeSocket socket, const void* address, std::size_t length) noexcept;

}  // namespace platform
