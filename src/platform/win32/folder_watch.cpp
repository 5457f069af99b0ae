#include "platform/folder_watch.hpp"

namespace platform {

// None: a folder being watched is held open, and a held folder that is removed
// stays "delete pending", so that the store could not make it again for its next
// save. The store looks on its timer here.
std::unique_ptr<FolderWatch> watch_file(const std::filesystem::path&) { return nullptr; }

}  // namespace platform
