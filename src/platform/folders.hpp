#pragma once
#include "common/error.hpp"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace platform {

// The current user's profile folder (home directory).
Result<std::filesystem::path> profile_folder();

// The folder the system reports for temporary files.
Result<std::filesystem::path> temp_folder();

// Whether one decoded path segment, joined to a folder, names an entry inside
// that folder. On Windows a segment with a drive, a root or a ':' (a stream of
// a file) is a path of its own, and device names such as CON open devices.
bool is_plain_segment(std::string_view segment);

}  // namespace platform

namespace platform {

// Whether a file is there, and which one it is without opening it.
struct FileStamp {
    bool exists = false;
    std::uint64_t id = 0;  // inode (0 where the system has none handy)
};

FileStamp file_stamp(const std::filesystem::path& path) noexcept;

}  // namespace platform
