/*
 * Standard output and error on POSIX, written straight to their descriptors without any buffer of
 * the program's own.
 */
#include "platform/console.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// write() may take only part of the bytes, so the loop goes on with what is left. An interruption
// by a signal is retried; any other error drops the remainder.
void write_all(int fd, std::string_view bytes) noexcept {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

static bool is_read(int fd) noexcept {
    struct stat out {};
    if (::fstat(fd, &out) != 0) return false;
    // The null device is known by its device number, so a stream redirected to it is found
    // whatever path was used.
    struct stat null {};
    if (::stat("/dev/null", &null) == 0 && S_ISCHR(out.st_mode) && out.st_rdev == null.st_rdev)
        return false;
    return true;
}

bool stdout_is_read() noexcept { return is_read(STDOUT_FILENO); }

bool stderr_is_read() noexcept { return is_read(STDERR_FILENO); }

void write_stdout(std::string_view bytes) noexcept { write_all(STDOUT_FILENO, bytes); }

void write_stderr(std::string_view bytes) noexcept { write_all(STDERR_FILENO, bytes); }

}  // namespace platform
