#include "platform/instance.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::string error_text(const std::string& what, int error) { return what + ": " + std::strerror(error); }

}  // namespace

// A lock on a file in the data folder. The file system, not the network
// namespace, decides who meets whom, so copies that share the folder meet
// wherever they run; and only those who may open a file in the folder can
// take it, which other users can't. Never through a symlink, and only a
// regular file. flock() ends with the process, however it ends; the
// descriptor is close-on-exec, so that a browser started through "Home" does
// not keep the claim after we are gone.
Result<InstanceClaim> InstanceClaim::take(const std::filesystem::path& data_folder) {
    if (data_folder.empty()) return fail("no data folder for the lock file");
    const auto path = data_folder / "pelorin.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) return fail(error_text("can't open " + path.string(), errno));
    InstanceClaim held(fd, true);
    struct stat file {};
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) return fail(path.string() + " is not a regular file");
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return InstanceClaim(-1, false);  // `held` closes the descriptor
        return fail(error_text("can't lock " + path.string(), errno));
    }
    return held;
}

InstanceClaim::~InstanceClaim() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace platform
