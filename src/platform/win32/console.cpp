/*
 * Sends raw bytes to the process's standard handles and tells whether such a handle leads
 * anywhere. Both writers share one loop and both queries one check; the handle is looked up on
 * each call and never closed here.
 */
#include "platform/console.hpp"

#include <windows.h>

namespace platform {
namespace {

void write_all(DWORD which, std::string_view bytes) noexcept {
    HANDLE h = ::GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;  // GUI program without a console
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // WriteFile counts in 32 bits, so 3 GiB goes out as 2147483647 bytes, then 1073741825.
        DWORD chunk = left > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(left);
        DWORD written = 0;
        // Stopping at zero bytes keeps the loop from spinning.
        if (!::WriteFile(h, p, chunk, &written, nullptr) || written == 0) return;
        p += written;
        left -= written;
    }
}

}  // namespace

static bool is_read(DWORD which) noexcept {
    HANDLE h = ::GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
    return ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

bool stdout_is_read() noexcept { return is_read(STD_OUTPUT_HANDLE); }

bool stderr_is_read() noexcept { return is_read(STD_ERROR_HANDLE); }

void write_stdout(std::string_view bytes) noexcept { write_all(STD_OUTPUT_HANDLE, bytes); }

void write_stderr(std::string_view bytes) noexcept { write_all(STD_ERROR_HANDLE, bytes); }

}  // namespace platform
