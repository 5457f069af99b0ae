/*
 * Keeps one optional folder path in a function-local static behind a mutex; asset_dir returns a
 * copy, so callers hold no lock afterwards.
 */
#include "web/asset_dir.hpp"

std::mutex& asset_dir_mutex() {
    static std::mutex m;
    return m;
}

std::optional<std::string>& asset_dir_locked() {
    static std::optional<std::string> folder;
    return folder;
}

void set_asset_dir(std::string folder) {
    std::lock_guard lock(asset_dir_mutex());
    asset_dir_locked() = std::move(folder);
}

std::optional<std::string> asset_dir() {
    std::lock_guard lock(asset_dir_mutex());
    return asset_dir_locked();
}
