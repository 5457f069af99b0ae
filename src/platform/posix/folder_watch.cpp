#include "platform/folder_watch.hpp"

namespace platform {

// No notices on a system without inotify (CMake takes linux/folder_watch.cpp
// on Linux): the store looks on its timer.
std::unique_ptr<FolderWatch> watch_file(const std::filesystem::path&) { return nullptr; }

}  // namespace platform
