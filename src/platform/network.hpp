#pragma once
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

using Address = boost::asio::ip::address;

// Whether a listening socket may take SO_REUSEADDR. On POSIX it only lets a
// restart bind past TIME_WAIT; on Windows it would let a second copy of the
// program steal a port that is in use, so there it stays off.
bool reuse_listen_address() noexcept;

// This PC's own names in lower case: its host name, and with its domain where
// the system knows one without asking the network. A request that names any
// other host reached us through somebody else's name service.
std::vector<std::string> own_host_names();

// The addresses of this PC's network interfaces, loopback included, without
// their zones (a link-local address's interface): which addresses are this
// PC's, not how to reach them. Empty when the system won't say.
std::vector<Address> own_addresses();

// The addresses `host` (a name, an IPv4 address or a bracketed IPv6 address)
// resolves to, each once and without its zone, as own_addresses gives them.
// Empty when it resolves to nothing. Blocks while the system's resolver asks.
std::vector<Address> resolve_addresses(std::string_view host);

// Whether a connection to `address` stays on this PC: a loopback or
// unspecified address, or one of `own` (own_addresses(), or the local address
// of a connection). IPv4 inside IPv6 (::ffff:a.b.c.d) counts as that IPv4
// address, in `address` and in `own`; a zoned address matches only its zone.
bool is_this_pc(const Address& address, std::span<const Address> own);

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
