#pragma once
// Sends standard output into a file while it lives; text() returns what was written.
// The log's queue is flushed at each switch and read, so that the lines logged
// while the capture runs, and only those, are in the file.
#include "common/log.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

class StdoutCapture {
public:
    StdoutCapture() {
        log_flush();
        std::fflush(stdout);
        path_ = std::filesystem::temp_directory_path() / ("pelorin-out-" + std::to_string(::getpid()) + ".txt");
        int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
    ~StdoutCapture() {
        restore();
        std::filesystem::remove(path_);
    }
    // How many bytes were written; ends the capture.
    std::uintmax_t size() {
        restore();
        return std::filesystem::file_size(path_);
    }
    // What was written so far, while the capture goes on.
    std::string peek() const {
        log_flush();
        std::ifstream in(path_, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    std::string text() {
        restore();
        std::ifstream in(path_, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

private:
    void restore() {
        if (saved_ < 0) return;
        log_flush();
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::filesystem::path path_;
    int saved_ = -1;
};
