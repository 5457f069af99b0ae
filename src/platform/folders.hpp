#pragma once
#include "common/error.hpp"

#include <filesystem>

namespace platform {

// The current user's profile folder (home directory).
Result<std::filesystem::path> profile_folder();

// The folder the system reports for temporary files.
Result<std::filesystem::path> temp_folder();

}  // namespace platform
