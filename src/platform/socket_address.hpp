#pragma once
// For this folder's network.cpp files: the address lists read from the system's
// socket addresses one way on every system.
#include "platform/network.hpp"

#include <algorithm>
#include <optional>

struct sockaddr;

namespace platform {

// The IPv4 or IPv6 address that `address` holds, without its zone; none for
// another family or a null pointer.
std::optional<Address> address_of(const sockaddr* address);

// The addresses of a resolver's answer (addrinfo, ADDRINFOW), each once, in
// the resolver's order.
template <class Answer>
std::vector<Address> addresses_of(const Answer* list) {
    std::vector<Address> out;
    for (const Answer* at = list; at; at = at->ai_next)
        if (auto address = address_of(at->ai_addr); address && std::find(out.begin(), out.end(), *address) == out.end())
            out.push_back(*address);
    return out;
}

}  // namespace platform
