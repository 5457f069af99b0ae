#include "platform/folders.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <system_error>

namespace platform {

Result<std::filesystem::path> profile_folder() {
    PWSTR raw = nullptr;
    HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &raw);
    // The text is ours to free even when the call failed.
    std::filesystem::path result = (SUCCEEDED(hr) && raw) ? std::filesystem::path(raw) : std::filesystem::path();
    ::CoTaskMemFree(raw);
    if (FAILED(hr)) return fail("SHGetKnownFolderPath(FOLDERID_Profile) failed: " + std::system_category().message(hr));
    return result;
}

Result<std::filesystem::path> temp_folder() {
    wchar_t buffer[MAX_PATH + 2];
    DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
    if (n == 0 || n > MAX_PATH + 1)
        return fail("GetTempPathW failed: " + std::system_category().message(static_cast<int>(::GetLastError())));
    return std::filesystem::path(std::wstring(buffer, n));
}

}  // namespace platform

namespace platform {

FileStamp file_stamp(const std::filesystem::path& path) noexcept {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return FileStamp{};
    ULARGE_INTEGER written;
    written.LowPart = data.ftLastWriteTime.dwLowDateTime;
    written.HighPart = data.ftLastWriteTime.dwHighDateTime;
    // FILETIME counts 100 ns steps from 1601.
    const std::int64_t ns = (static_cast<std::int64_t>(written.QuadPart) - 116444736000000000LL) * 100;
    const std::uint64_t size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return FileStamp{true, 0, size, ns};
}

}  // namespace platform
