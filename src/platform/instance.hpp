#pragma once
// One running copy per user. The first start holds a claim for its whole life;
// a later start finds it taken and hands over to the running copy instead of
// showing a second icon that serves nothing.
#include "common/error.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

class InstanceClaim {
public:
    // Windows: a named mutex. Linux: a name in the abstract socket namespace,
    // made from the user and `data_folder`. Other systems: a lock file in
    // `data_folder`. An error means nobody can tell whether another copy runs.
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

#ifdef __linux__
// The abstract socket name the claim of `data_folder` is tried under first.
std::string instance_claim_name(const std::filesystem::path& data_folder);
#endif

}  // namespace platform
