/*
 * Compares addresses after reducing both sides to one plain form, and copies addresses out of the
 * system's socket structures. Nothing here asks the system anything.
 */
#include "platform/network.hpp"
#include "platform/socket_address.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

Address plain(const Address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    return address;
}

}  // namespace

bool is_this_pc(const Address& address, std::span<const Address> own) {
    const Address at = plain(address);
    if (at.is_loopback() || at.is_unspecified()) return true;
    return std::any_of(own.begin(), own.end(), [&](const Address& mine) { return plain(mine) == at; });
}

std::optional<Address> address_of(const sockaddr* address) {
    if (!address) return std::nullopt;
    if (address->sa_family == AF_INET) {
        boost::asio::ip::address_v4::bytes_type bytes;
        std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, bytes.size());
        return boost::asio::ip::make_address_v4(bytes);
    }
    if (address->sa_family == AF_INET6) {
        boost::asio::ip::address_v6::bytes_type bytes;
        // Both families hold their bytes in network order, as bytes_type does, so nothing is
        // swapped. The scope id is not copied: that drops the zone.
        std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, bytes.size());
        return boost::asio::ip::make_address_v6(bytes);
    }
    return std::nullopt;
}

}  // namespace platform
