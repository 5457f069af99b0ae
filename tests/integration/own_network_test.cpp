// Nothing a test sends can leave this PC: the test program runs in a network
// namespace of its own (support/own_network.hpp) with loopback and no route
// beyond it, so a link, a call or a resolver's query aimed elsewhere fails here.
#include "support/own_network.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// 0 when the kernel has a route to `address`, else the error: connecting a
// datagram socket looks the route up and sends nothing.
int route_error(const std::string& address) {
    sockaddr_storage at{};
    socklen_t size = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&at);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&at);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(53);
        size = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(53);
        size = sizeof *v6;
    } else {
        return EINVAL;
    }
    const int fd = ::socket(at.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    const int error = ::connect(fd, reinterpret_cast<sockaddr*>(&at), size) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

bool is_loopback(const std::string& address) {
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    return address == "::1";
}

std::vector<std::string> interfaces() {
    std::vector<std::string> names;
    if (struct if_nameindex* all = ::if_nameindex()) {
        for (const struct if_nameindex* i = all; i->if_index != 0; ++i) names.emplace_back(i->if_name);
        ::if_freenameindex(all);
    }
    return names;
}

std::vector<std::string> name_servers() {
    std::vector<std::string> servers;
    std::ifstream conf("/etc/resolv.conf");
    for (std::string line; std::getline(conf, line);) {
        std::istringstream words(line);
        std::string key, address;
        if (words >> key >> address && key == "nameserver") servers.push_back(address.substr(0, address.find('%')));
    }
    return servers;
}

}  // namespace

TEST(OwnNetwork, NothingATestSendsCanLeaveThisPc) {
    ASSERT_EQ(test_net::own_namespace_failure(), "");
    struct stat mine {}, starter {};
    ASSERT_EQ(::stat("/proc/self/ns/net", &mine), 0);
    ASSERT_EQ(::stat(("/proc/" + std::to_string(::getppid()) + "/ns/net").c_str(), &starter), 0);
    EXPECT_NE(mine.st_ino, starter.st_ino) << "the network of the program that started the tests";

    EXPECT_EQ(interfaces(), std::vector<std::string>{"lo"});
    EXPECT_EQ(route_error("127.0.0.1"), 0) << "loopback is up";
    // Beyond this PC (documentation nets, reached by a default route where there is one).
    for (const char* elsewhere : {"192.0.2.1", "198.51.100.1", "203.0.113.1", "2001:db8::1"})
        EXPECT_NE(route_error(elsewhere), 0) << elsewhere << " can be reached";
    // The resolver's servers: out of reach, or this namespace's loopback, where nothing answers.
    for (const auto& server : name_servers())
        EXPECT_TRUE(is_loopback(server) || route_error(server) != 0) << "name server " << server << " can be reached";
    EXPECT_EQ(test_net::lookups_can_leave(), "");
}
