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

// A socket bound to a name in the abstract namespace: there is no file that
// can be missing, a folder, unreadable or a symlink, and the name goes with
// the process, however it ends. Nothing listens on it; the bind is the claim.
[[maybe_unused]] Result<Held> take_abstract_name(const std::string& name) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(error_text("socket", errno));
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::memcpy(at.sun_path + 1, name.data(), name.size());  // sun_path[0] == 0: abstract
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), length) == 0) return Held{fd};
    const int error = errno;
    ::close(fd);
    if (error == EADDRINUSE) return Held{-1};
    return fail(error_text("bind @" + name, error));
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
