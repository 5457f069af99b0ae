#pragma once
// One running copy per user. The first start holds a claim for its whole life;
// a later start finds it taken and hands over to the running copy instead of
// showing a second icon that serves nothing.
#include "common/error.hpp"

#include <cstdint>
#include <filesystem>

namespace platform {

class InstanceClaim {
public:
    // Windows: a named mutex. Other systems: a lock on `pelorin.lock` in
    // `data_folder` (which must exist). An error means nobody can tell whether
    // another copy runs.
    static Result<InstanceClaim> take(const std::filesystem::path& data_folder);

    InstanceClaim(InstanceClaim&& other) noexcept : handle_(other.handle_), first_(other.first_) { other.handle_ = -1; }
    InstanceClaim& operator=(InstanceClaim&&) = delete;
    ~InstanceClaim();

    // False when another copy already holds the claim.
    bool first() const noexcept { return first_; }

private:
    InstanceClaim(std::intptr_t handle, bool first) noexcept : handle_(handle), first_(first) {}
    std::intptr_t handle_;  // descriptor or HANDLE; -1 when none
    bool first_;
};

}  // namespace platform
