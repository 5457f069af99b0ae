/*
 * Sends raw HTTP requests to a running server and checks the status, headers, body and printed log
 * lines of the answers. The `Files` fixture gives each test a fresh server on the embedded bundle,
 * and expected bodies are read from that same bundle, so no page text is repeated here. The folder
 * tests build their tree on disk first, then start a second server on it through `serving_folder`.
 * Where log lines matter, the request runs inside a `StdoutCapture` scope and the text is taken
 * before that scope ends.
 */
#include "fake_machine.hpp"
#include "local_server.hpp"
#include "web/file_routes.hpp"
#include "support/stdout_capture.hpp"

#include "bundle/bundle.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace {

std::string bundled(const char* name) {
    // The length is passed on to the string, so an entry with zero bytes in it, such as an icon,
    // is compared whole.
    const unsigned char* data = nullptr;
    size_t n = bundle_get(name, &data);
    return std::string(reinterpret_cast<const char*>(data), n);
}

RawResponse get(std::uint16_t port, const std::string& target, const std::string& language = "") {
    // An empty language sends no Accept-Language header at all, rather than one with an empty
    // value.
    return http_raw(port, http_get_request(target, language.empty() ? "" : "Accept-Language: " + language + "\r\n"));
}

class Files : public testing::Test {
protected:
    LocalServer server;
};

// A server whose dashboard is the folder `root` instead of the embedded one.
std::unique_ptr<LocalServer> serving_folder(const std::filesystem::path& root) {
    return std::make_unique<LocalServer>(ServerLimits{}, [](ServerContext& c) { return make_router(c); }, "127.0.0.1",
                                         root.string());
}

}  // namespace

TEST_F(Files, HomeRedirectsToTheIndexPage) {
    RawResponse r = get(server.port(), "/");
    EXPECT_EQ(r.status, 303);
    EXPECT_EQ(r.header("Location"), "/index.html");
    EXPECT_EQ(r.header("Expires"), "0");
    EXPECT_EQ(r.header("Cache-Control"), "no-cache, no-store, must-revalidate");
    EXPECT_EQ(r.body, "");
}

TEST_F(Files, ServesTheBundleInTheBrowsersLanguage) {
    struct Case {
        const char* target;
        const char* language;
        int status;
        const char* entry;  // bundle entry expected as the body
        const char* type;
    };
    // The expected entries pin down the lookup rules: "zh-TW" gets the zh_cn pages, "ZH-CN" gets
    // English because case counts, and German falls back to English. Dot-dot parts are resolved
    // and stop at the root, so "/../../index.html" is still en/index.html. A target that names the
    // language folder itself, "/en/index.html", is a 404.
    const Case cases[] = {
        {"/index.html", "", 200, "en/index.html", "text/html"},
        {"/index.js", "zh-CN,zh;q=0.9", 200, "zh_cn/index.js", "application/javascript"},
        {"/index.js", "zh-TW", 200, "zh_cn/index.js", "application/javascript"},
        // An English-first browser with Chinese as a fallback reads English.
        {"/index.js", "en-US,en;q=0.9,zh;q=0.1", 200, "en/index.js", "application/javascript"},
        {"/index.js", "de-DE,de;q=0.9", 200, "en/index.js", "application/javascript"},
        {"/index.js", "ZH-CN", 200, "en/index.js", "application/javascript"},
        {"/a/../index.html", "", 200, "en/index.html", "text/html"},
        {"/../../index.html", "", 200, "en/index.html", "text/html"},
        {"/settings.js", "", 200, "en/settings.js", "application/javascript"},
        {"/settings.js", "zh-CN", 200, "zh_cn/settings.js", "application/javascript"},
        {"/site.webmanifest", "", 200, "en/site.webmanifest", "application/manifest+json"},
        {"/favicon.ico", "", 200, "en/favicon.ico", "image/x-icon"},
        {"/en/index.html", "", 404, nullptr, nullptr},
        {"/nosuch.js", "", 404, nullptr, nullptr},
        {"/index.html%00", "", 404, nullptr, nullptr},
        {"/.hidden", "", 404, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        RawResponse r = get(server.port(), c.target, c.language);
        EXPECT_EQ(r.status, c.status) << c.target << " " << c.language;
        EXPECT_EQ(r.header("Expires"), "0") << c.target;
        EXPECT_EQ(r.count("Cache-Control"), 1) << c.target;
        // Rows without an entry are the 404 ones. Their type is null too, so they must not reach
        // the comparisons below.
        if (!c.entry) continue;
        EXPECT_EQ(r.body, bundled(c.entry)) << c.target << " " << c.language;
        EXPECT_EQ(r.header("Content-Type"), c.type) << c.target;
        EXPECT_EQ(r.header("Pragma"), "no-cache") << c.target;
        EXPECT_EQ(r.count("Expires"), 1) << c.target;
    }
}

TEST_F(Files, DiagnosticLinesOfABundleFile) {
    log_bundle_lookups();  // as the program's start-up does
    std::string log;
    {
        StdoutCapture out;
        get(server.port(), "/index.html", "zh-CN");
        log = out.text();
    }
    std::vector<std::string> lines;
    // Splits at each newline and drops an unfinished last piece: "a\nb\n" gives "a" at 0 and "b"
    // at 2, then the search from 4 finds nothing.
    for (size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(log.substr(at, end - at));
    // Three lines come first, then one for each bundle entry, then the buffer size and the
    // request. This has to be an ASSERT, as the fixed indexes below would run past a shorter list.
    ASSERT_EQ(lines.size(), 3 + bundle_entry_total() + 2) << log;
    EXPECT_EQ(lines[0], "file: \"index.html\"");
    EXPECT_EQ(lines[1], "lang: zh-CN");
    EXPECT_EQ(lines[2], "zh_cn/index.html,16");
    EXPECT_EQ(lines[3 + bundle_entry_total()], "buffer size: " + std::to_string(bundled("zh_cn/index.html").size()));
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // and the rest of the line is left open.
    EXPECT_EQ(lines.back().rfind("request: GET /index.html from 127.0.0.1", 0), 0u) << lines.back();
}

TEST_F(Files, AnAssetFolderReplacesTheBundle) {
    TempFolder folder;  // any fresh folder will do
    const auto root = folder.path() / "assets";
    std::filesystem::create_directories(root / "zh_cn" / "sub");
    // A folder with a script's name: the path exists but can't be served as a file, which must
    // give 500 and not the 404 of a missing one.
    std::filesystem::create_directories(root / "en" / "folder.js");
    // The temporary stream closes at the end of the statement, so the text is on disk before any
    // request reads it.
    std::ofstream(root / "zh_cn" / "job.js") << "disk job";
    std::ofstream(root / "zh_cn" / "sub" / "deep.css") << "p{}";
    auto disk = serving_folder(root);

    std::string log;
    {
        StdoutCapture out;
        RawResponse r = get(disk->port(), "/job.js", "zh-CN");
        log = out.text();
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "disk job");
        EXPECT_EQ(r.header("Content-Type"), "application/javascript");
    }
    // "disk job" is 8 bytes long, hence the size in the line.
    EXPECT_NE(log.find("buffer size: 8, " + (root / "zh_cn" / "job.js").string() + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("\"en/index.html\""), std::string::npos) << "the bundle is not consulted";

    EXPECT_EQ(get(disk->port(), "/sub/deep.css", "zh").body, "p{}");
    EXPECT_EQ(get(disk->port(), "/sub/deep.css", "zh").header("Content-Type"), "text/css");
    EXPECT_EQ(get(disk->port(), "/index.html").status, 404) << "missing on disk, though bundled";
    EXPECT_EQ(get(disk->port(), "/folder.js").status, 500);
    EXPECT_EQ(get(disk->port(), "/job.js", "zh").status, 200) << "a failure leaves later requests working";
}

TEST_F(Files, OnlyRegularFilesAreOpenedAndNothingWaitsOnThem) {
    TempFolder folder;
    const auto root = folder.path() / "assets";
    std::filesystem::create_directories(root / "en");
    // Opening a pipe for reading normally blocks until a writer comes, and none ever does here, so
    // a server that simply opened it would hang.
    ASSERT_EQ(::mkfifo((root / "en" / "pipe.js").c_str(), 0600), 0);
    // The link leads to a device whose data never ends, so reading it to the end would never
    // finish.
    std::filesystem::create_symlink("/dev/zero", root / "en" / "zero.js");
    std::ofstream(root / "en" / "job.js") << "disk job";
    auto disk = serving_folder(root);
    for (const char* target : {"/pipe.js", "/zero.js"}) {
        EXPECT_EQ(get(disk->port(), target).status, 500) << target;
        // An ordinary file asked for after each refusal shows that the server still answers.
        EXPECT_EQ(get(disk->port(), "/job.js").body, "disk job") << "after " << target;
    }
}
