/*
 * Finds the user's folders and checks names and files on POSIX. Lookups that fail for a reason
 * worth telling return it as an error, while the two checks answer with plain values.
 */
#include "platform/folders.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform {

Result<std::filesystem::path> profile_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    // sysconf() gives -1 when the system sets no limit, hence the fallback size. The entry's
    // strings live in this buffer, so the path must be built before it goes.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // getpwuid_r() returns 0 with a null result when the user simply has no entry, so both are
    // tested.
    if (rc != 0 || !found || !found->pw_dir || !*found->pw_dir)
        return fail(std::string("no home folder for this user: ") +
                    (rc ? std::strerror(rc) : "not in the password database"));
    return std::filesystem::path(found->pw_dir);
}

Result<std::filesystem::path> temp_folder() {
    std::error_code ec;
    auto path = std::filesystem::temp_directory_path(ec);
    if (ec) return fail("no temporary folder: " + ec.message());
    return path;
}

// A NUL would end the path early in system calls.
bool is_plain_segment(std::string_view segment) {
    return !segment.empty() && segment != "." && segment != ".." && segment.find('/') == std::string_view::npos &&
           segment.find('\0') == std::string_view::npos;
}

}  // namespace platform

#include <sys/stat.h>

namespace platform {

// stat() follows symlinks, so a dangling link counts as not there, as does a file behind a folder
// that can't be searched.
FileStamp file_stamp(const std::filesystem::path& path) noexcept {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return FileStamp{};
    return FileStamp{true, static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace platform
