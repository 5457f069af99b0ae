#include "platform/log_file_open.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// What stands at the path when it is not a file of ours; empty when it is.
std::string not_ours(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    // A second name of a file elsewhere: our lines would land in it.
    if (st.st_nlink != 1) return "a file with " + std::to_string(st.st_nlink) + " links";
    return {};
}

class Descriptor final : public LogFileHandle {
public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    ~Descriptor() override { ::close(fd_); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    void set_size(std::uintmax_t size) noexcept { size_ = size; }

    Result<void> append(std::string_view bytes) noexcept override {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(std::strerror(errno));
            if (n == 0) return fail("the file took no bytes");
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }
    std::uintmax_t size() const noexcept override { return size_; }

private:
    int fd_;
    std::uintmax_t size_ = 0;
};

OpenedLogFile refused(std::string what) { return OpenedLogFile{nullptr, std::move(what)}; }

}  // namespace

Result<OpenedLogFile> open_log_file(const std::filesystem::path& path, bool start_over) {
    // A FIFO or a device is refused unopened where it can be seen first: an
    // open alone may act on a device. A folder is left to the open, which
    // names it.
    struct stat seen {};
    if (::lstat(path.c_str(), &seen) == 0 && !S_ISDIR(seen.st_mode)) {
        if (auto what = not_ours(seen); !what.empty()) return refused(std::move(what));
    }
    // O_NOFOLLOW: a link put there meanwhile fails (ELOOP); O_NONBLOCK: a FIFO
    // without a reader fails at once (ENXIO) instead of holding the writer.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                          0666);
    if (fd < 0) {
        const int error = errno;
        if (::lstat(path.c_str(), &seen) == 0 && !S_ISDIR(seen.st_mode))
            if (auto what = not_ours(seen); !what.empty()) return refused(std::move(what));
        return fail(std::strerror(error));
    }
    auto file = std::make_unique<Descriptor>(fd);
    // What was opened, whatever the path holds by now.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return fail(std::strerror(errno));
    if (auto what = not_ours(opened); !what.empty()) return refused(std::move(what));
    // Only the open was not to wait; a write waits on the disk as ever.
    if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(std::strerror(errno));
    // Emptied once it is known to be ours (O_TRUNC would empty whatever was there).
    if (start_over && ::ftruncate(fd, 0) != 0) return fail(std::strerror(errno));
    file->set_size(start_over ? 0 : static_cast<std::uintmax_t>(opened.st_size));
    return OpenedLogFile{std::move(file), {}};
}

Result<std::string> read_log_file_end(const std::filesystem::path& path, std::size_t limit) {
    const auto refused_read = [&](const std::string& what) {
        return fail(path.string() + " was not read: it is " + what);
    };
    // As the writer's open: refused unopened where it can be seen, and the
    // open neither follows a link nor waits for a FIFO's writer.
    struct stat seen {};
    if (::lstat(path.c_str(), &seen) != 0) return fail("can't open " + path.string() + ": " + std::strerror(errno));
    if (S_ISDIR(seen.st_mode)) return refused_read("a folder");
    if (auto what = not_ours(seen); !what.empty()) return refused_read(what);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail("can't open " + path.string() + ": " + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // What was opened, whatever the path held a moment before.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return fail(std::strerror(errno));
    if (S_ISDIR(opened.st_mode)) return refused_read("a folder");
    if (auto what = not_ours(opened); !what.empty()) return refused_read(what);
    const auto size = static_cast<std::uintmax_t>(opened.st_size);
    const std::uintmax_t from = size > limit ? size - limit : 0;
    // The writer may add lines meanwhile: what was there at the look, no more.
    std::string text(static_cast<std::size_t>(size - from), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(from + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("can't read " + path.string() + ": " + std::strerror(errno));
        if (n == 0) break;  // cut short meanwhile (a start-over empties it)
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return text;
}

}  // namespace platform
