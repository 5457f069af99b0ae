#include "support/own_network.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test_net {
namespace {

// Runs during static initialisation, on the main thread: every thread the
// tests start later, and every process they spawn, is in the new namespace.
std::string enter_own_namespace() {
    if (::unshare(CLONE_NEWNET) != 0)
        return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno) + " (needs root)";
    // A new namespace's loopback starts down.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("socket: ") + std::strerror(errno);
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    std::string failure;
    if (::ioctl(fd, SIOCGIFFLAGS, &lo) != 0) {
        failure = std::string("SIOCGIFFLAGS lo: ") + std::strerror(errno);
    } else {
        lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
        if (::ioctl(fd, SIOCSIFFLAGS, &lo) != 0) failure = std::string("SIOCSIFFLAGS lo: ") + std::strerror(errno);
    }
    ::close(fd);
    return failure;
}

const std::string& entered() {
    static const std::string failure = enter_own_namespace();
    return failure;
}

const bool entered_before_main = (entered(), true);

}  // namespace

const std::string& own_namespace_failure() { return entered(); }

std::string lookups_can_leave() {
    if (!entered().empty()) return entered();
    // glibc hands every lookup to nscd when its socket is there.
    for (const char* socket : {"/run/nscd/socket", "/var/run/nscd/socket"})
        if (std::filesystem::exists(socket)) return std::string("nscd answers lookups (") + socket + ")";
    std::ifstream conf("/etc/nsswitch.conf");
    for (std::string line; std::getline(conf, line);) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string word;
        if (!(words >> word) || word != "hosts:") continue;
        while (words >> word) {
            if (word.front() == '[') {  // an action such as [NOTFOUND=return]
                while (word.back() != ']' && words >> word) {
                }
                continue;
            }
            // The modules that answer inside this process; others ask a daemon.
            if (word != "files" && word != "dns" && word != "myhostname")
                return "/etc/nsswitch.conf looks names up through \"" + word + "\"";
        }
    }
    return {};
}

}  // namespace test_net
