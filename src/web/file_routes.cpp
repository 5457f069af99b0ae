#include "web/file_routes.hpp"

#include "bundle/bundle.h"
#include "common/error.hpp"
#include "common/log.hpp"
#include "web/asset_dir.hpp"

#include <filesystem>
#include <fstream>
#include <optional>

namespace {

struct FileResult {
    std::string bytes;
    std::optional<std::string_view> bundled;  // in the bundle: no copy of its bytes
    std::string content_type;
};

std::string language_from(const RequestSnapshot& snapshot, bool log) {
    const std::string* header = snapshot.header("Accept-Language");
    if (!header) return "en";
    if (log) log_line("lang: " + *header);
    std::string_view rest = *header;
    for (;;) {
        std::string_view piece = rest.substr(0, rest.find(','));
        for (std::string_view tag : {"zh-Hans", "zh", "zh-CN"})
            if (piece.find(tag) != std::string_view::npos) return "zh_cn";
        if (piece.size() == rest.size()) return "en";
        rest.remove_prefix(piece.size() + 1);
    }
}

bool has_nul(const PathTail& tail) {
    for (const auto& c : tail.components)
        if (c.find('\0') != std::string::npos) return true;
    return false;
}

// Reads the whole file; an error for anything that is there but can't be read.
Result<std::optional<std::string>> read_disk_file(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::optional<std::string>();
    if (std::filesystem::is_directory(path, ec)) return fail(path.string() + " is a folder");
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("can't open " + path.string());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail("can't read " + path.string());
    return std::optional<std::string>(std::move(bytes));
}

std::string request_dump(const Request& r) {
    std::string line = "request: " + r.method + " " + r.target + " from " + r.peer_ip + " headers:";
    for (const auto& [name, value] : r.headers) line += " " + name + "=" + quote_text(value);
    return line;
}

Response file_response(FileResult file) {
    Response r;
    r.headers = {{"Cache-control", "no-cache, no-store, must-revalidate"},
                 {"Pragma", "no-cache"},
                 {"Expires", "0"},
                 {"Content-Type", std::move(file.content_type)}};
    r.body = std::move(file.bytes);
    r.static_body = file.bundled;
    return r;
}

bool serve_file(const RouteInput& in, Reply reply) {
    const bool log = log_enabled();
    if (log) log_line("file: " + quote_text(in.tail.native()));
    const auto snapshot = RequestSnapshot::of(in.request);
    const std::string language = language_from(snapshot, log);

    std::optional<FileResult> found;
    {
        std::lock_guard lock(asset_dir_mutex());
        if (const auto& folder = asset_dir_locked()) {
            if (!has_nul(in.tail)) {
                std::filesystem::path path = std::filesystem::path(*folder) / language;
                for (const auto& c : in.tail.components) path /= std::filesystem::u8path(c);
                auto bytes = read_disk_file(path);
                if (!bytes) {
                    log_line("file: " + bytes.error().text);
                    reply(error_page(500));
                    return true;
                }
                if (*bytes) {
                    if (log) log_line("buffer size: " + std::to_string((*bytes)->size()) + ", " + path.string());
                    found = FileResult{std::move(**bytes), std::nullopt, bundle_content_type(path.string().c_str())};
                }
            }
        } else if (!has_nul(in.tail)) {
            const std::string name = language + "/" + in.tail.joined('/');
            if (bundle_contains(name.c_str())) {
                const unsigned char* data = nullptr;
                const std::size_t length = bundle_get(name.c_str(), &data);
                if (log) log_line("buffer size: " + std::to_string(length));
                found = FileResult{{}, std::string_view(reinterpret_cast<const char*>(data), length),
                                   bundle_content_type(name.c_str())};
            }
        }
    }
    if (!found) {
        reply(error_page(404));
        return true;
    }
    if (log) log_line(request_dump(in.request));
    reply(file_response(std::move(*found)));
    return true;
}

}  // namespace

std::string language_folder(const RequestSnapshot& snapshot) { return language_from(snapshot, false); }

std::vector<Route> file_routes() {
    // The bundle writes its lookup lines only when someone can read them.
    if (log_enabled()) bundle_set_log_sink([](const char* bytes, std::size_t length) { log_block({bytes, length}); });
    Handler home = [](const RouteInput&, Reply reply) {
        Response r;
        r.status = 303;
        r.set_header("Location", "/index.html");
        reply(std::move(r));
        return true;
    };
    return {Route{"home", "GET", "", "/", 0, std::move(home)},
            Route{"files", "GET", "", "/<file..>", 10, serve_file}};
}
