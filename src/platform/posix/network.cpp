/*
 * Answers questions about this PC's names and addresses, and sets up sockets, through POSIX and
 * glibc calls. The lists come back empty when the system fails, with no error for the caller. Both
 * address lists are built through address_of, so their entries can be compared. Sockets stay the
 * caller's: none is closed here.
 */
#include "platform/network.hpp"

#include "common/text.hpp"
#include "platform/socket_address.hpp"

#include <ifaddrs.h>
#include <netdb.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

bool reuse_listen_address() noexcept { return true; }

std::vector<std::string> own_host_names() {
    std::vector<std::string> names;
    auto add = [&](std::string name) {
        while (!name.empty() && name.back() == '.') name.pop_back();
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    };
    // Zeroed, and one byte kept back below, so a name cut short still ends in a zero.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) {
        const std::string full = to_lower(host);
        add(full);
        // "pc.example.org" also gives "pc"; without a dot this is the whole name again, which
        // add() drops.
        add(full.substr(0, full.find('.')));
        char domain[256] = {};
        // "(none)" is what Linux reports when no domain is set.
        if (::getdomainname(domain, sizeof domain - 1) == 0 && *domain && std::string_view(domain) != "(none)" &&
            full.find('.') == std::string::npos)
            add(full + "." + to_lower(domain));
    }
    return names;
}

std::vector<Address> resolve_addresses(std::string_view host) {
    // getaddrinfo takes an IPv6 address without brackets: "[::1]" becomes "::1", and "[]" an empty
    // name, refused below.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const std::string name(host);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return {};
    auto out = addresses_of(list);
    ::freeaddrinfo(list);
    return out;
}

std::vector<Address> own_addresses() {
    std::vector<Address> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    // ifa_addr may be null, or of a link-layer family; address_of gives nothing for either.
    for (const ifaddrs* at = list; at; at = at->ifa_next)
        if (auto address = address_of(at->ifa_addr)) out.push_back(*address);
    ::freeifaddrs(list);
    return out;
}

void return_large_blocks() noexcept {
    // A fixed threshold also stops glibc from raising it after each large free,
    // which would keep later large blocks in the heap for good.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

bool keep_alive(NativeSocket socket, std::chrono::seconds idle, std::chrono::seconds interval, int probes) noexcept {
    const int fd = static_cast<int>(socket);
    const int on = 1;
    const int idle_s = static_cast<int>(idle.count());
    const int interval_s = static_cast<int>(interval.count());
    // Stops at the first refusal, leaving the options already set in place. With 60 s idle, 10 s
    // interval and 3 probes, a silent peer is dropped after about 90 s.
    return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0;
}

std::error_code start_connect(NativeSocket socket, const void* address, std::size_t length) noexcept {
    // errno is read only after connect has failed, so an old value can't count.
    if (::connect(static_cast<int>(socket), static_cast<const sockaddr*>(address), static_cast<socklen_t>(length)) == 0 ||
        errno == EINPROGRESS)
        return {};
    return std::error_code(errno, std::system_category());
}

}  // namespace platform
