#include "platform/instance.hpp"

#include "installer_names.hpp"

#include <windows.h>

#include <system_error>

namespace platform {

// The name is known to the installer too (one definition for both, in
// CMakeLists.txt), which waits on it for a running copy to end before it
// replaces the program.
Result<InstanceClaim> InstanceClaim::take(const std::filesystem::path&) {
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, PELORIN_INSTANCE_MUTEX);
    if (!mutex)
        return fail("CreateMutexW: " + std::system_category().message(static_cast<int>(::GetLastError())));
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return InstanceClaim(-1, -1, false);
    }
    return InstanceClaim(reinterpret_cast<std::intptr_t>(mutex), -1, true);
}

InstanceClaim::~InstanceClaim() {
    if (handles_[0] != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handles_[0]));
}

}  // namespace platform
