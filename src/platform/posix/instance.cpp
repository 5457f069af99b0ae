#include "platform/instance.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

// flock() ends with the process, however it ends, so a copy that was killed
// leaves no stale claim behind. The descriptor is close-on-exec: a browser
// started through "Home" must not keep the claim after we are gone.
Result<InstanceClaim> InstanceClaim::take(const std::filesystem::path& data_folder) {
    const auto path = data_folder / "pelorin.lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail("can't open " + path.string() + ": " + std::strerror(errno));
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return InstanceClaim(-1, false);
        return fail("can't lock " + path.string() + ": " + std::strerror(error));
    }
    return InstanceClaim(fd, true);
}

InstanceClaim::~InstanceClaim() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace platform
