#pragma once
// A fresh profile folder for each test: HOME points into a new temporary folder.
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

class TempHome {
public:
    TempHome() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("pelorin-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
        ::setenv("HOME", path_.c_str(), 1);
    }
    ~TempHome() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path db() const { return path_ / "pelorin" / "jobs.db"; }

private:
    std::filesystem::path path_;
};
