#include "web/file_routes.hpp"

#include "bundle/bundle.h"
#include "common/error.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "platform/folders.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>

namespace {

struct FileResult {
    std::string bytes;
    std::optional<std::string_view> bundled;  // in the bundle: no copy of its bytes
    std::string content_type;
};

// A piece's weight: its "q=" parameter, 1 without one or when it can't be read.
double weight_of(std::string_view params) {
    while (!params.empty()) {
        std::string_view param = params.substr(0, params.find(';'));
        params.remove_prefix(std::min(params.size(), param.size() + 1));
        param = trim_blanks(param);
        if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
        const std::string_view digits = trim_blanks(param.substr(2));
        double q = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), q);
        if (ec != std::errc() || end != digits.data() + digits.size() || !(q >= 0 && q <= 1)) return 1;  // NaN too
        return q;
    }
    return 1;
}

bool names_english(std::string_view tag) {
    return iequals(tag, "en") || (tag.size() > 3 && iequals(tag.substr(0, 3), "en-"));
}

// Chinese when a piece names it ("zh" anywhere, zh-TW and zh-Hans included)
// and no piece names English, or the best Chinese piece weighs more than the
// best English one (the earlier wins a tie).
Language language_of(std::string_view header) {
    double zh = -1, en = -1;
    std::size_t zh_at = 0, en_at = 0;
    for (std::size_t at = 0; !header.empty(); ++at) {
        const std::string_view piece = header.substr(0, header.find(','));
        header.remove_prefix(std::min(header.size(), piece.size() + 1));
        const std::size_t semicolon = piece.find(';');
        const std::string_view tag = trim_blanks(piece.substr(0, semicolon));
        const double q = semicolon == std::string_view::npos ? 1 : weight_of(piece.substr(semicolon + 1));
        if (tag.find("zh") != std::string_view::npos && q > zh) {
            zh = q;
            zh_at = at;
        } else if (names_english(tag) && q > en) {
            en = q;
            en_at = at;
        }
    }
    if (zh < 0) return Language::en;
    if (en < 0) return Language::zh;
    return zh > en || (zh == en && zh_at < en_at) ? Language::zh : Language::en;
}

std::string language_from(const RequestSnapshot& snapshot, bool log) {
    const std::string* header = snapshot.header("Accept-Language");
    if (!header) return "en";
    if (log) log_console_line("lang: " + *header);
    return language_of(*header) == Language::zh ? "zh_cn" : "en";
}

bool has_nul(const PathTail& tail) {
    for (const auto& c : tail.components)
        if (c.find('\0') != std::string::npos) return true;
    return false;
}

// The file under `base` that the tail names, or nothing when a segment would
// leave the folder (a drive or stream on Windows) or the joined path does.
std::optional<std::filesystem::path> path_under(const std::filesystem::path& base, const PathTail& tail) {
    std::filesystem::path path = base;
    for (const auto& c : tail.components) {
        if (!platform::is_plain_segment(c)) return std::nullopt;
        path /= std::filesystem::u8path(c);
    }
    const auto inside = path.lexically_normal().lexically_relative(base.lexically_normal());
    if (inside.empty() || inside.is_absolute() || inside.has_root_name() || *inside.begin() == "..")
        return std::nullopt;
    return path;
}

// Reads the whole file; nothing when nothing is there; an error for anything
// there that can't be read whole. Only regular files are opened: a FIFO or a
// device would block the reading thread.
Result<std::optional<std::string>> read_disk_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return std::optional<std::string>();
    if (!std::filesystem::is_regular_file(status)) return fail(path.string() + " is not a regular file");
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
    // Expires and Cache-Control come from the response hook, on every answer.
    r.headers = {{"Pragma", "no-cache"}, {"Content-Type", std::move(file.content_type)}};
    r.body = std::move(file.bytes);
    r.static_body = file.bundled;
    return r;
}

// A page load's lines (the bundle's names, the request's headers) are for a
// reader of standard output; in the bounded log file they would push out
// what matters within a few hundred page loads.
bool file_lines() noexcept { return log_enabled(LogOutput::standard_output); }

bool serve_file(const std::optional<std::string>& asset_dir, const RouteInput& in, Reply reply) {
    const bool log = file_lines();
    if (log) log_console_line("file: " + quote_text(in.tail.native()));
    const auto snapshot = RequestSnapshot::of(in.request);
    const std::string language = language_from(snapshot, log);

    std::optional<FileResult> found;
    if (const auto& folder = asset_dir) {
        const auto path = has_nul(in.tail) ? std::nullopt : path_under(std::filesystem::path(*folder) / language, in.tail);
        if (path) {
            auto bytes = read_disk_file(*path);
            if (!bytes) {
                log_line("file: " + bytes.error().text);
                reply(error_page(500));
                return true;
            }
            if (*bytes) {
                if (log) log_console_line("buffer size: " + std::to_string((*bytes)->size()) + ", " + path->string());
                found = FileResult{std::move(**bytes), std::nullopt, bundle_content_type(path->string().c_str())};
            }
        }
    } else if (!has_nul(in.tail)) {
        const std::string name = language + "/" + in.tail.joined('/');
        if (bundle_contains(name.c_str())) {
            const unsigned char* data = nullptr;
            const std::size_t length = bundle_get(name.c_str(), &data);
            if (log) log_console_line("buffer size: " + std::to_string(length));
            found = FileResult{{}, std::string_view(reinterpret_cast<const char*>(data), length),
                               bundle_content_type(name.c_str())};
        }
    }
    if (!found) {
        reply(error_page(404));
        return true;
    }
    if (log) log_console_line(request_dump(in.request));
    reply(file_response(std::move(*found)));
    return true;
}

}  // namespace

std::string language_folder(const RequestSnapshot& snapshot) { return language_from(snapshot, false); }

Language request_language(const Request& request) {
    // As the page's snapshot reads it: the last of repeated fields.
    const std::string* header = nullptr;
    for (const auto& [name, value] : request.headers)
        if (iequals(name, "Accept-Language")) header = &value;
    return header ? language_of(*header) : Language::en;
}

void log_bundle_lookups() noexcept {
    // The bundle writes its lookup lines only when someone can read them.
    if (file_lines()) bundle_set_log_sink([](const char* bytes, std::size_t length) { log_console_block({bytes, length}); });
}

std::vector<Route> file_routes(std::optional<std::string> asset_dir) {
    Handler home = [](const RouteInput&, Reply reply) {
        Response r;
        r.status = 303;
        r.set_header("Location", "/index.html");
        reply(std::move(r));
        return true;
    };
    return {Route{"home", "GET", "", "/", 0, std::move(home)},
            Route{"files", "GET", "", "/<file..>", 10,
                  [asset_dir = std::move(asset_dir)](const RouteInput& in, Reply reply) {
                      return serve_file(asset_dir, in, std::move(reply));
                  }}};
}
