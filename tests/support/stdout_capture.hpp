#pragma once
// Sends standard output into a file while it lives; text() returns what was written.
// The log's queue is flushed at each switch and read, so that the lines logged
// while the capture runs, and only those, are in the file. A check that fails
// meanwhile is told on the standard output the test started with as well
// (log_to_stdout.cpp), since GoogleTest's own report of it goes into the file.
#include "common/log.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace test_log {

// The sink that the test programs install for standard output: read whatever
// standard output is (a file, a pipe, /dev/null), so that the code under test
// logs, and formats, the same in every run.
LogSink standard_output() noexcept;
// A capture begins, with `saved` the standard output it turned aside, and
// ends: while any runs, a failed check is told on the outermost one's, the
// standard output the test started with.
void capture_begins(int saved) noexcept;
void capture_ends() noexcept;

}  // namespace test_log

class StdoutCapture {
public:
    StdoutCapture() {
        log_flush();
        // A test may have put a sink of its own in place and given back the plain one.
        set_log_sink(test_log::standard_output());
        std::fflush(stdout);
        std::string path = (std::filesystem::temp_directory_path() / "pelorin-out-XXXXXX").string();
        const int fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("no file for the captured output");
        path_ = path;
        saved_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
        test_log::capture_begins(saved_);
    }
    ~StdoutCapture() {
        restore();
        std::filesystem::remove(path_);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // How many bytes were written; ends the capture.
    std::uintmax_t size() {
        restore();
        return std::filesystem::file_size(path_);
    }
    // What was written so far, while the capture goes on.
    std::string peek() const {
        log_flush();
        return read();
    }
    // What was written; ends the capture.
    std::string text() {
        restore();
        return read();
    }

private:
    std::string read() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    void restore() {
        if (saved_ < 0) return;
        log_flush();
        std::fflush(stdout);
        test_log::capture_ends();
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::filesystem::path path_;
    int saved_ = -1;
};
