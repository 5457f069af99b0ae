/*
 * Answers questions about addresses and names through Winsock and the IP Helper API, and sets up
 * TCP sockets the caller already has. The lookups report failure as an empty or shorter list,
 * while the socket calls return a flag or an error code. Nothing is kept between calls.
 */
#include "platform/network.hpp"

#include "common/text.hpp"
#include "platform/socket_address.hpp"
#include "platform/win32/text.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>

// ws2ipdef.h of Windows 10 1709 and later; older SDKs (MinGW's among them) lack them.
#ifndef TCP_KEEPIDLE
#define TCP_KEEPIDLE 3
#endif
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16
#endif
#ifndef TCP_KEEPINTVL
#define TCP_KEEPINTVL 17
#endif

namespace platform {

bool reuse_listen_address() noexcept { return false; }

std::vector<Address> resolve_addresses(std::string_view host) {
    // An IPv6 literal may come in URL form: "[::1]" is looked up as "::1", since the resolver
    // takes no brackets. "[]" becomes empty and finds nothing.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // The wide call: a name outside ASCII is UTF-8 here, not the ANSI code page.
    const std::wstring name = win32::widen(host);
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type, or each address could come back once per type.
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* list = nullptr;
    // An empty name must stop here: Windows would answer it with this computer's own addresses.
    if (name.empty() || ::GetAddrInfoW(name.c_str(), nullptr, &hints, &list) != 0) return {};
    auto out = addresses_of(list);
    ::FreeAddrInfoW(list);
    return out;
}

std::vector<Address> own_addresses() {
    std::vector<Address> out;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    // On overflow the call writes the size it needs into size, and the next round grows the buffer
    // to that. Adapters can appear in between, hence a third try.
    for (int tries = 0; tries < 3 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
        buffer.resize(size);
        rc = ::GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                    nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (rc != NO_ERROR) return out;
    // The adapter list and its socket addresses lie inside buffer, so it must outlive this walk.
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter; adapter = adapter->Next)
        for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next)
            if (auto address = address_of(unicast->Address.lpSockaddr)) out.push_back(*address);
    return out;
}

std::vector<std::string> own_host_names() {
    std::vector<std::string> names;
    for (auto format : {ComputerNameDnsHostname, ComputerNameDnsFullyQualified, ComputerNameNetBIOS}) {
        // Room for 15 + 256 = 271 characters, as a DNS name can be far longer than a NetBIOS one.
        wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 256] = {};
        DWORD size = static_cast<DWORD>(std::size(buffer));
        if (!::GetComputerNameExW(format, buffer, &size) || size == 0) continue;
        std::string name = to_lower(win32::narrow(std::wstring_view(buffer, size)));
        while (!name.empty() && name.back() == '.') name.pop_back();
        // Compared after lowering and trimming, so "DESK-1" and "desk-1" are kept once.
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

// The Windows heap gives large blocks back by itself.
void return_large_blocks() noexcept {}

bool keep_alive(NativeSocket socket, std::chrono::seconds idle, std::chrono::seconds interval, int probes) noexcept {
    const auto s = static_cast<SOCKET>(socket);
    const DWORD on = 1;
    if (::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on) != 0) return false;
    // Windows 10 1709 and later take the three values one by one, as POSIX does.
    const DWORD idle_s = static_cast<DWORD>(idle.count()), interval_s = static_cast<DWORD>(interval.count()),
                count = static_cast<DWORD>(probes);
    // These options take seconds, the fallback milliseconds: 30 becomes 30000. If any of the three
    // fails, the fallback sets idle time and interval again, so true doesn't promise that probes
    // took effect.
    if (::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, reinterpret_cast<const char*>(&idle_s), sizeof idle_s) == 0 &&
        ::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, reinterpret_cast<const char*>(&interval_s), sizeof interval_s) == 0 &&
        ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&count), sizeof count) == 0)
        return true;
    // Older systems: idle time and interval only (the system's own probe count).
    tcp_keepalive values{1, static_cast<ULONG>(idle_s * 1000), static_cast<ULONG>(interval_s * 1000)};
    DWORD returned = 0;
    return ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr) == 0;
}

std::error_code start_connect(NativeSocket socket, const void* address, std::size_t length) noexcept {
    if (::connect(static_cast<SOCKET>(socket), static_cast<const sockaddr*>(address), static_cast<int>(length)) == 0)
        return {};
    const int error = ::WSAGetLastError();
    // A non-blocking connect normally ends here, still under way. No error therefore means
    // connected or pending, and the outcome shows later on the socket.
    if (error == WSAEWOULDBLOCK) return {};
    return std::error_code(error, std::system_category());
}

}  // namespace platform
