#include "platform/log_file_open.hpp"

#include "platform/win32/text.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>

namespace platform {
namespace {

std::string error_text(DWORD code) { return std::system_category().message(static_cast<int>(code)); }

class FileHandle final : public LogFileHandle {
public:
    explicit FileHandle(HANDLE handle) noexcept : handle_(handle) {}
    ~FileHandle() override { ::CloseHandle(handle_); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    void set_size(std::uintmax_t size) noexcept { size_ = size; }

    Result<void> append(std::string_view bytes) noexcept override {
        // At the end, as an append: a reader may share the file, and a
        // started-over file's end is its start.
        if (!::SetFilePointerEx(handle_, LARGE_INTEGER{}, nullptr, FILE_END)) return fail(error_text(::GetLastError()));
        while (!bytes.empty()) {
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            DWORD written = 0;
            if (!::WriteFile(handle_, bytes.data(), chunk, &written, nullptr)) return fail(error_text(::GetLastError()));
            if (written == 0) return fail("the file took no bytes");
            bytes.remove_prefix(written);
        }
        return {};
    }
    std::uintmax_t size() const noexcept override { return size_; }

private:
    HANDLE handle_;
    std::uintmax_t size_ = 0;
};

OpenedLogFile refused(std::string what) { return OpenedLogFile{nullptr, std::move(what)}; }

}  // namespace

Result<OpenedLogFile> open_log_file(const std::filesystem::path& path, bool start_over) {
    // FILE_FLAG_OPEN_REPARSE_POINT: a symbolic link or junction is opened
    // itself, never what it leads to, and then refused below. Readers (the
    // operator's editor) may share it, and rotation may rename it.
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail(error_text(::GetLastError()));
    auto file = std::make_unique<FileHandle>(handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return fail(error_text(::GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return refused("a link (a reparse point)");
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || ::GetFileType(handle) != FILE_TYPE_DISK)
        return refused("not a regular file");
    // A second name of a file elsewhere: our lines would land in it.
    if (info.nNumberOfLinks != 1) return refused("a file with " + std::to_string(info.nNumberOfLinks) + " links");
    if (start_over && (!::SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle)))
        return fail(error_text(::GetLastError()));
    file->set_size(start_over ? 0
                              : (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    return OpenedLogFile{std::move(file), {}};
}

Result<std::string> read_log_file_end(const std::filesystem::path& path, std::size_t limit) {
    const std::string shown = win32::narrow(path.native());
    const auto refused_read = [&](const std::string& what) { return fail(shown + " was not read: it is " + what); };
    // As the writer's open: a link is opened itself and refused, and the
    // writer and rotation may go on while it is read.
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                        nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail("can't open " + shown + ": " + error_text(::GetLastError()));
    struct Closer {
        HANDLE handle;
        ~Closer() { ::CloseHandle(handle); }
    } closer{handle};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return fail(error_text(::GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return refused_read("a link (a reparse point)");
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || ::GetFileType(handle) != FILE_TYPE_DISK)
        return refused_read("not a regular file");
    if (info.nNumberOfLinks != 1) return refused_read("a file with " + std::to_string(info.nNumberOfLinks) + " links");
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const std::uint64_t from = size > limit ? size - limit : 0;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(from);
    if (!::SetFilePointerEx(handle, at, nullptr, FILE_BEGIN)) return fail(error_text(::GetLastError()));
    // The writer may add lines meanwhile: what was there at the look, no more.
    std::string text(static_cast<std::size_t>(size - from), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - got, 1u << 30));
        DWORD read = 0;
        if (!::ReadFile(handle, text.data() + got, chunk, &read, nullptr))
            return fail("can't read " + shown + ": " + error_text(::GetLastError()));
        if (read == 0) break;  // cut short meanwhile (a start-over empties it)
        got += read;
    }
    text.resize(got);
    return text;
}

}  // namespace platform
