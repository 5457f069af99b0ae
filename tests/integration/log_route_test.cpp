// GET /log: the log file as support reads it on this PC. It is read by the
// writer's rules (what the writer would refuse at its path is not shown, and
// nothing there can hold a server thread), it waits on no console, and it is
// no other PC's to read.
#include "fake_machine.hpp"
#include "local_server.hpp"
#include "silent_host.hpp"
#include "support/time_bounds.hpp"

#include "common/log.hpp"
#include "common/log_file.hpp"
#include "platform/console.hpp"
#include "platform/log_file_open.hpp"
#include "web/log_routes.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>

namespace {

using namespace std::chrono_literals;

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string get_log(const std::string& host, const std::string& extra = "") {
    return "GET /log HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "Connection: close\r\n\r\n";
}

int status_of(const std::string& raw) {
    return raw.rfind("HTTP/1.1 ", 0) == 0 && raw.size() >= 12 ? std::stoi(raw.substr(9, 3)) : 0;
}

// A reader held in an open of the FIFO (a route that waits on it) is let go,
// so that the server can end.
void release_fifo_readers(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
}

}  // namespace

// Whatever stands at the path: only a file the writer would write is shown.
// A link (symbolic or a second name) would show another file; a FIFO would
// hold a server thread until somebody writes to it.
TEST(LogPage, ShowsOnlyAFileTheWriterWouldWrite) {
    TempFolder folder;
    const auto log = folder.path() / "pelorin.log";
    const auto elsewhere = folder.path() / "elsewhere.txt";
    LocalServer server({}, [](ServerContext& c) { return make_router(c); }, "127.0.0.1", {}, log);
    const std::string secret = "SECRET of another file\n";
    struct Case {
        const char* what;
        std::function<void()> make;
        int status;
        std::string says;  // in the body
    };
    const Case cases[] = {
        {"a file of its own", [&] { write_file(log, "one\ntwo\n"); }, 200, "one\ntwo\n"},
        {"nothing there", [] {}, 404, "can't open"},
        {"a symbolic link", [&] { std::filesystem::create_symlink(elsewhere, log); }, 404, "it is a symbolic link"},
        {"a second name of a file elsewhere", [&] { std::filesystem::create_hard_link(elsewhere, log); }, 404,
         "it is a file with 2 links"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }, 404, "it is a FIFO"},
        {"a folder", [&] { std::filesystem::create_directory(log); }, 404, "it is a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(log);
        write_file(elsewhere, secret);
        c.make();
        const RawResponse got = http_raw(server.port(), http_get_request("/log"), test_time::slack_ms(3000));
        release_fifo_readers(log);
        EXPECT_EQ(got.status, c.status) << got.head;
        EXPECT_NE(got.body.find(c.says), std::string::npos) << got.body;
        EXPECT_EQ(got.body.find("SECRET"), std::string::npos) << "the other file is not shown";
        EXPECT_EQ(got.header("Content-Type"), "text/plain; charset=utf-8");
    }
    // Nothing was held: every worker still answers.
    std::filesystem::remove_all(log);
    write_file(log, "after\n");
    for (unsigned i = 0; i < 2 * LocalServer::workers; ++i)
        ASSERT_EQ(http_raw(server.port(), http_get_request("/log")).body, "after\n");
}

// The file's end, from the first whole line in its last log_route_bytes: a
// window that starts at a line's start keeps that line.
TEST(LogPage, ShowsTheFilesEndFromAWholeLine) {
    TempFolder folder;
    const auto log = folder.path() / "pelorin.log";
    LocalServer server({}, [](ServerContext& c) { return make_router(c); }, "127.0.0.1", {}, log);
    const std::string line(1023, 'x');  // 1 KiB with its newline: the window holds 256 of them exactly
    std::string whole;
    for (int i = 0; i < 300; ++i) whole += std::to_string(i % 10) + line.substr(1) + "\n";
    struct Case {
        const char* what;
        std::string file;
        std::string shown;
    };
    const std::size_t window = log_route_bytes;
    const Case cases[] = {
        {"shorter than the window", whole.substr(0, 10 * 1024), whole.substr(0, 10 * 1024)},
        {"the window starts at a line's start", whole, whole.substr(whole.size() - window)},
        {"the window starts inside a line", whole + "tail\n", whole.substr(whole.size() - window + 1024) + "tail\n"},
        {"exactly the window", whole.substr(0, window), whole.substr(0, window)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(log, c.file);
        const RawResponse got = http_raw(server.port(), http_get_request("/log"));
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.body.size(), c.shown.size());
        EXPECT_TRUE(got.body == c.shown) << got.body.substr(0, 40);
    }
}

namespace {

// Standard output as a paused terminal: its writer held inside the write
// until the test lets it go.
struct StalledOutput {
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline bool held = false;
    static void write(std::string_view) noexcept {
        std::unique_lock lock(mutex);
        changed.wait(lock, [] { return !held; });
    }
    StalledOutput() {
        log_flush();
        {
            std::lock_guard lock(mutex);
            held = true;
        }
        set_log_sink({&StalledOutput::write, true});
    }
    ~StalledOutput() {
        {
            std::lock_guard lock(mutex);
            held = false;
        }
        changed.notify_all();
        log_flush();
        set_log_sink({platform::write_stdout, platform::stdout_is_read()});
    }
};

}  // namespace

// With standard output stalled, /log still shows the lines just logged (the
// file's writer is waited for) and does not wait for the console: a flush of
// every sink would hold each request for its whole bound.
TEST(LogPage, AStalledStandardOutputDoesNotHoldItUp) {
    TempFolder folder;
    const auto log = folder.path() / "pelorin.log";
    LocalServer server({}, [](ServerContext& c) { return make_router(c); }, "127.0.0.1", {}, log);
    log_to_file(log, platform::open_log_file);
    {
        StalledOutput stalled;
        log_line("before the first look");
        constexpr int looks = 10;
        const auto started = std::chrono::steady_clock::now();
        for (int i = 0; i < looks; ++i) {
            const std::string marker = "look " + std::to_string(i);
            log_line(marker);
            const RawResponse got = http_raw(server.port(), http_get_request("/log"));
            ASSERT_EQ(got.status, 200);
            EXPECT_NE(got.body.find(" " + marker + "\n"), std::string::npos) << got.body;
        }
        // A flush that waits on the console takes 200 ms a look; the file's
        // writer takes up to 50 ms (it lets lines gather).
        EXPECT_LT(std::chrono::steady_clock::now() - started, test_time::slack(looks * 150ms));
    }
    log_flush();
    set_log_sink({}, LogOutput::file);
}

// Another PC on the LAN (a namespace of the test's own, joined by a veth pair)
// is refused the file, whatever its request says of itself; this PC reads it by
// its loopback and by its address on the LAN.
TEST(Lan, OnlyThisPcReadsTheLog) {
    SilentHost lan;
    ASSERT_TRUE(lan.ok()) << "a network namespace and a veth pair need root and ip(8)";
    TempFolder folder;
    const auto log = folder.path() / "pelorin.log";
    write_file(log, "2026-12-17 21:30:05.120 +01:00 pelorin; data folder /home/op/pelorin\n");
    LocalServer server({}, [](ServerContext& c) { return make_router(c); }, "0.0.0.0", {}, log);
    const std::string here = lan.here_address() + ":" + std::to_string(server.port());
    struct Case {
        const char* what;
        std::string extra;
        std::string says;
    };
    const Case cases[] = {
        {"a plain request", "", "The log file can be read only on the PC that runs the add-on."},
        {"one that names this PC as its origin", "Origin: http://" + here + "\r\n", "only on the PC that runs"},
        {"one that says it is loopback", "X-Real-IP: 127.0.0.1\r\nX-Forwarded-For: 127.0.0.1\r\n",
         "only on the PC that runs"},
        {"in Chinese", "Accept-Language: zh-CN,zh;q=0.9\r\n", "日志文件只能在运行本插件的电脑上查看。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string got = lan.exchange_from_inside(lan.here_address(), server.port(), get_log(here, c.extra));
        EXPECT_EQ(status_of(got), 403) << got;
        EXPECT_NE(got.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << got;
        EXPECT_NE(got.find(c.says), std::string::npos) << got;
        EXPECT_EQ(got.find("data folder"), std::string::npos) << "nothing of the file";
    }
    for (const std::string& address : {std::string("127.0.0.1"), lan.here_address()}) {
        SCOPED_TRACE(address);
        const std::string got = exchange_at(address, server.port(), get_log(address + ":" + std::to_string(server.port())));
        EXPECT_EQ(status_of(got), 200) << got;
        EXPECT_NE(got.find("data folder /home/op/pelorin\n"), std::string::npos) << got;
    }
}
