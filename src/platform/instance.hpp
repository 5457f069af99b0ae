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
    // `data_folder` (which must exist) and one beside it, `.<folder's name>.lock`
    // in the profile folder, which removing or moving the data folder leaves
    // where it is. An error means nobody can tell whether another copy runs.
    static Result<InstanceClaim> take(const std::filesystem::path& data_folder);

    InstanceClaim(InstanceClaim&& other) noexcept : handles_{other.handles_[0], other.handles_[1]}, first_(other.first_) {
        other.handles_[0] = other.handles_[1] = -1;
    }
    InstanceClaim& operator=(InstanceClaim&&) = delete;
    ~InstanceClaim();

    // False when another copy already holds the claim.
    bool first() const noexcept { return first_; }

private:
    InstanceClaim(std::intptr_t handle, std::intptr_t beside, bool first) noexcept
        : handles_{handle, beside}, first_(first) {}
    std::intptr_t handles_[2];  // descriptors or a HANDLE; -1 when none
    bool first_;
};

}  // namespace platform
