#include "web/log_routes.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "common/words.hpp"
#include "http/request_guard.hpp"
#include "platform/log_file_open.hpp"
#include "platform/network.hpp"
#include "web/file_routes.hpp"
#include "web/server_context.hpp"

#include <chrono>
#include <filesystem>

namespace {

// The end of the file: its last `limit` bytes, from the first whole line among
// them, read by the writer's rules (platform::read_log_file_end).
Result<std::string> file_end(const std::filesystem::path& path, std::size_t limit) {
    // The byte before the window tells whether it starts at a line's start.
    auto text = platform::read_log_file_end(path, limit + 1);
    if (!text || text->size() <= limit) return text;
    const auto line = text->find('\n');
    text->erase(0, line == std::string::npos ? 1 : line + 1);
    return text;
}

Response only_here(Language language) {
    Response r;
    r.status = 403;
    r.set_header("Content-Type", "text/html; charset=utf-8");
    r.body = "<h1>log</h1><p>" + std::string(words(Words::log_only_on_this_pc, language)) + "</p>";
    return r;
}

}  // namespace

std::vector<Route> log_routes(ServerContext& context) {
    Handler get = [&context](const RouteInput& in, Reply reply) {
        // The file names the account (its paths), other PCs and every call's
        // query: it is for support at this PC, as a save is.
        if (!peer_is_this_pc(in.request.peer_ip, platform::own_addresses())) {
            log_line("log page: a read from " + in.request.peer_ip + " refused: not this PC", LogFlood::request);
            reply(only_here(request_language(in.request)));
            return true;
        }
        Response r;
        r.set_header("Content-Type", "text/plain; charset=utf-8");
        r.set_header("X-Content-Type-Options", "nosniff");
        const auto& path = context.log_file();
        // Lines still on their way to the file are written first, briefly; a
        // console that nobody reads is not waited for.
        (void)log_flush(LogOutput::file, std::chrono::milliseconds(200));
        auto text = path ? file_end(*path, log_route_bytes) : Result<std::string>(fail("no log file"));
        if (!text) {
            r.status = 404;
            r.body = text.error().text + "\n";
        } else {
            r.body = valid_utf8(*text);
        }
        reply(std::move(r));
        return true;
    };
    return {Route{"log", "GET", "", "/", -4, std::move(get)}};
}
