#include "platform/network.hpp"

#include "common/text.hpp"
#include "platform/win32/text.hpp"

#include <windows.h>

#include <algorithm>

namespace platform {

bool reuse_listen_address() noexcept { return false; }

std::vector<std::string> own_host_names() {
    std::vector<std::string> names;
    for (auto format : {ComputerNameDnsHostname, ComputerNameDnsFullyQualified, ComputerNameNetBIOS}) {
        wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 256] = {};
        DWORD size = static_cast<DWORD>(std::size(buffer));
        if (!::GetComputerNameExW(format, buffer, &size) || size == 0) continue;
        std::string name = to_lower(win32::narrow(std::wstring_view(buffer, size)));
        while (!name.empty() && name.back() == '.') name.pop_back();
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

// The Windows heap gives large blocks back by itself.
void return_large_blocks() noexcept {}

}  // namespace platform
