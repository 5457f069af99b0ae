/*
 * Finds the user's profile and temporary folders, checks whether a string can serve as one path
 * component, and stamps files. The functions keep no shared state; the folder lookups report
 * failure as a Result with the system's message, the other two through their plain return value.
 */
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
    // On success the count leaves out the terminator, so at most 261 fits the 262 characters; a
    // larger value is the size that would have been needed.
    if (n == 0 || n > MAX_PATH + 1)
        return fail("GetTempPathW failed: " + std::system_category().message(static_cast<int>(::GetLastError())));
    return std::filesystem::path(std::wstring(buffer, n));
}

namespace {

// CON, PRN, AUX, NUL, COM1-9, LPT1-9 (and the console's own), with any
// extension and trailing blanks or dots: Windows opens the device.
bool is_device_name(std::string_view segment) {
    // Cutting at the first dot drops every extension: "nul.tar.gz" leaves "nul", and "con .txt"
    // leaves "con " before the trailing blank goes.
    std::string base(segment.substr(0, segment.find('.')));
    while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.pop_back();
    for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    // The length test lets longer names such as "COM10" or "common" through.
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '0' &&
           base[3] <= '9';
}

}  // namespace

bool is_plain_segment(std::string_view segment) {
    if (segment.empty() || segment == "." || segment == "..") return false;
    // A colon could name a drive or an alternate data stream, and a NUL would cut the name short
    // in calls that take C strings.
    if (segment.find_first_of(":/\\") != std::string_view::npos || segment.find('\0') != std::string_view::npos)
        return false;
    const std::filesystem::path part = std::filesystem::u8path(segment);
    if (part.has_root_name() || part.has_root_directory()) return false;
    return !is_device_name(segment);
}

}  // namespace platform

namespace platform {

FileStamp file_stamp(const std::filesystem::path& path) noexcept {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return FileStamp{};
    return FileStamp{true, 0};
}

}  // namespace platform
