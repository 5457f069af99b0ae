#include "platform/instance.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <optional>

#ifdef __linux__
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#endif

namespace platform {
namespace {

struct Held {
    int fd;  // -1 when another copy holds the claim
};

std::string error_text(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// The claim's name: the user and the data folder, so that copies of one user
// with their own profile folders (tests do that) don't meet.
[[maybe_unused]] std::string claim_name(const std::filesystem::path& data_folder) {
    std::error_code ec;
    std::filesystem::path folder = data_folder;
    if (!folder.empty()) {
        folder = std::filesystem::weakly_canonical(data_folder, ec);
        if (ec) folder = data_folder.lexically_normal();
    }
    std::uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a
    for (unsigned char c : folder.native()) {
        hash ^= c;
        hash *= 0x100000001b3u;
    }
    char name[64];
    std::snprintf(name, sizeof name, "pelorin-%u-%016llx", static_cast<unsigned>(::getuid()),
                  static_cast<unsigned long long>(hash));
    return name;
}

#ifdef __linux__
// Who holds an abstract name, as the kernel's socket diagnostics tell it: they
// list every Unix socket of this network namespace with its owner, without
// touching the socket itself. None when they can't be asked or list no such name.
std::optional<uid_t> abstract_name_holder(const std::string& name) {
    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0) return std::nullopt;
    struct {
        nlmsghdr head;
        unix_diag_req request;
    } ask{};
    ask.head.nlmsg_len = sizeof ask;
    ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.head.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = ~0u;
    ask.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<uid_t> holder;
    if (::sendto(diag, &ask, sizeof ask, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof ask)) {
        alignas(nlmsghdr) char buffer[32 * 1024];
        for (bool done = false; !done;) {
            const ssize_t got = ::recv(diag, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            int left = static_cast<int>(got);
            for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
                 message = NLMSG_NEXT(message, left)) {
                if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                const auto* socket = static_cast<const unix_diag_msg*>(NLMSG_DATA(message));
                int attributes = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof *socket));
                bool named = false;
                std::optional<uid_t> owner;
                for (auto* at = reinterpret_cast<rtattr*>(const_cast<unix_diag_msg*>(socket + 1)); RTA_OK(at, attributes);
                     at = RTA_NEXT(at, attributes)) {
                    const auto* data = static_cast<const char*>(RTA_DATA(at));
                    const std::size_t size = RTA_PAYLOAD(at);
                    if (at->rta_type == UNIX_DIAG_NAME) {
                        named = size == name.size() + 1 && data[0] == '\0' &&
                                std::memcmp(data + 1, name.data(), name.size()) == 0;
                    } else if (at->rta_type == UNIX_DIAG_UID && size >= sizeof(uid_t)) {
                        uid_t uid;
                        std::memcpy(&uid, data, sizeof uid);
                        owner = uid;
                    }
                }
                if (named && owner) holder = owner;
            }
        }
    }
    ::close(diag);
    return holder;
}
#endif

// A socket bound to a name in the abstract namespace: there is no file that
// can be missing, a folder, unreadable or a symlink, and the name goes with
// the process, however it ends. Nothing listens on it; the bind is the claim.
// The abstract namespace has no access rights, though: another user may take
// the name first. A taken name counts as another copy unless the kernel says
// another user holds it; then the next name is tried, in the order every copy
// tries them.
[[maybe_unused]] Result<Held> take_abstract_name(const std::string& name) {
    constexpr int names_tried = 8;
    for (int i = 0; i < names_tried; ++i) {
        const std::string full = i == 0 ? name : name + "-" + std::to_string(i);
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return fail(error_text("socket", errno));
        sockaddr_un at{};
        at.sun_family = AF_UNIX;
        std::memcpy(at.sun_path + 1, full.data(), full.size());  // sun_path[0] == 0: abstract
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + full.size());
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), length) == 0) return Held{fd};
        const int error = errno;
        ::close(fd);
        if (error != EADDRINUSE) return fail(error_text("bind @" + full, error));
#ifdef __linux__
        const auto holder = abstract_name_holder(full);
        if (holder && *holder != ::getuid()) continue;
#endif
        return Held{-1};
    }
    return fail("every claim name from @" + name + " on is held by other users");
}

// Where there is no abstract namespace: a lock file in the data folder, never
// through a symlink, and only a regular file. flock() ends with the process.
[[maybe_unused]] Result<Held> take_lock_file(const std::filesystem::path& data_folder) {
    if (data_folder.empty()) return fail("no data folder for the lock file");
    const auto path = data_folder / "pelorin.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return fail(error_text("can't open " + path.string(), errno));
    struct stat file {};
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
        ::close(fd);
        return fail(path.string() + " is not a regular file");
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return Held{-1};
        return fail(error_text("can't lock " + path.string(), error));
    }
    return Held{fd};
}

}  // namespace

#ifdef __linux__
std::string instance_claim_name(const std::filesystem::path& data_folder) { return claim_name(data_folder); }
#endif

// The descriptor is close-on-exec: a browser started through "Home" must not
// keep the claim after we are gone.
Result<InstanceClaim> InstanceClaim::take(const std::filesystem::path& data_folder) {
#ifdef __linux__
    auto held = take_abstract_name(claim_name(data_folder));
#else
    auto held = take_lock_file(data_folder);
#endif
    if (!held) return fail(held.error());
    return InstanceClaim(held->fd, held->fd >= 0);
}

InstanceClaim::~InstanceClaim() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace platform
