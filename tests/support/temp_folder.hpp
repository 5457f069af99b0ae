#pragma once
// A fresh temporary folder for each test, removed with it. The process's
// environment stays as it is, so test programs can run side by side.
#include <filesystem>
#include <random>
#include <string>

class TempFolder {
public:
    TempFolder() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("pelorin-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The database where the program keeps it when this folder is its profile folder.
    std::filesystem::path db() const { return path_ / "pelorin" / "jobs.db"; }

private:
    std::filesystem::path path_;
};
