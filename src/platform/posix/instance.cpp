#include "platform/instance.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace platform {
namespace {

std::string error_text(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// `path` opened and locked: its descriptor, or -1 when another process holds
// the lock. Never through a symlink, and only a regular file of this user's
// own: one that somebody else made could be held by them, who would then pass
// for a running copy. The descriptor is close-on-exec, so that a browser
// started through "Home" does not keep the claim after we are gone.
Result<int> lock_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) return fail(error_text("can't open " + path.string(), errno));
    const auto refuse = [fd](std::string why) -> Result<int> {
        ::close(fd);
        return fail(std::move(why));
    };
    struct stat file {};
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) return refuse(path.string() + " is not a regular file");
    if (file.st_uid != ::geteuid()) return refuse(path.string() + " belongs to another user");
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) {
            ::close(fd);
            return -1;
        }
        return refuse(error_text("can't lock " + path.string(), errno));
    }
    return fd;
}

}  // namespace

// Two locks; a start that finds either one held hands over. The one in the
// data folder meets every copy that reaches that folder, by whatever path and
// from whatever network or mount namespace; but a folder removed or moved
// aside takes its lock with it, and the folder made again in its place has a
// lock file nobody holds. So the profile folder keeps a second one, named
// after the data folder: "the same data folder" is whatever folder stands
// under that name in that profile, as a folder made again does. Files, not
// abstract socket names, which belong to a network namespace and to nobody:
// only those who may open a file there can take it, which other users can't.
// flock() ends with the process, however it ends.
Result<InstanceClaim> InstanceClaim::take(const std::filesystem::path& data_folder) {
    if (data_folder.empty()) return fail("no data folder for the lock file");
    std::error_code ec;
    auto folder = std::filesystem::absolute(data_folder, ec).lexically_normal();
    if (ec) return fail("can't tell where " + data_folder.string() + " is: " + ec.message());
    if (!folder.has_filename()) folder = folder.parent_path();  // a trailing '/'
    if (!folder.has_filename()) return fail("no name for the data folder " + data_folder.string());

    auto own = lock_file(folder / "pelorin.lock");
    if (!own) return fail(own.error());
    if (*own < 0) return InstanceClaim(-1, -1, false);
    InstanceClaim held(*own, -1, true);
    auto beside = lock_file(folder.parent_path() / ("." + folder.filename().string() + ".lock"));
    if (!beside) return fail(beside.error());  // `held` closes the first one
    if (*beside < 0) return InstanceClaim(-1, -1, false);
    held.handles_[1] = *beside;
    return held;
}

InstanceClaim::~InstanceClaim() {
    for (const auto handle : handles_)
        if (handle >= 0) ::close(static_cast<int>(handle));
}

}  // namespace platform
