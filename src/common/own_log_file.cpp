#include "common/own_log_file.hpp"

#include "common/log.hpp"

#include <system_error>

namespace {

// string() can't render every name on Windows.
std::string path_text(const std::filesystem::path& path) {
    const auto text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace

std::string OwnLogFile::name() const { return path_text(path_); }

OwnLogFile::OwnLogFile(std::filesystem::path path, LogFileOpener open)
    : path_(std::move(path)), older_(path_), aside_(path_), opener_(open) {
    older_ += ".1";
    aside_ += log_file_refused_suffix;
}

Result<void> OwnLogFile::open(bool start_over) {
    auto opened = opener_(path_, start_over);
    if (!opened) return fail(std::move(opened.error()));
    if (!opened->file) {
        // Not ours: a link would carry the lines out of the folder, a FIFO
        // would hold the writer. A rename moves the entry itself, never
        // what a link leads to, so the other file stays as it is.
        const std::string what = opened->refused;
        std::error_code ec;
        std::filesystem::rename(path_, aside_, ec);
        if (ec) return fail("it is " + what + ", and it can't be moved to " + path_text(aside_) + ": " + ec.message());
        // Also queued for the new file, which so says why it starts here.
        log_line("log: " + path_text(path_) + " was not used: it is " + what + "; it was moved to " +
                 path_text(aside_) + " and a new file started");
        opened = opener_(path_, start_over);
        if (!opened) return fail(std::move(opened.error()));
        // Put back as soon as it was moved: somebody is at work in the folder.
        if (!opened->file) return fail("it is " + opened->refused + " again after the one before was moved aside");
    }
    out_ = std::move(opened->file);
    size_ = start_over ? 0 : out_->size();
    return {};
}

Result<void> OwnLogFile::append(std::string_view bytes) noexcept {
    if (!out_) return fail("the file is not open");
    if (auto written = out_->append(bytes); !written) return written;
    size_ += bytes.size();
    return {};
}

Result<std::string> OwnLogFile::rotate() {
    out_.reset();
    std::error_code ec;
    std::filesystem::rename(path_, older_, ec);
    if (ec) {
        // Where a rename does not replace a file, the older one goes first.
        std::error_code ignored;
        std::filesystem::remove(older_, ignored);
        ec.clear();
        std::filesystem::rename(path_, older_, ec);
    }
    if (auto opened = open(static_cast<bool>(ec)); !opened) return fail(std::move(opened.error()));
    if (!ec) return std::string();
    return "log: can't rename " + path_text(path_) + " to " + path_text(older_) + " (" + ec.message() +
           "); the file was started over";
}
