// A machine that takes the link's WebSocket and drops it 100 ms later, again
// and again: the open pages, the tray and the log file are told it at a pace a
// person can read, and a connection that lasts is still told within a second.
#include "local_server.hpp"
#include "support/fake_tray.hpp"
#include "support/temp_folder.hpp"
#include "support/time_bounds.hpp"
#include "ws_peer.hpp"
#include "common/log.hpp"
#include "common/log_file.hpp"
#include "machine/state/link_status.hpp"
#include "platform/console.hpp"
#include "platform/log_file_open.hpp"
#include "shell/tooltip.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using json = nlohmann::json;
using namespace std::chrono_literals;

// A page's end of /live. One read is always under way, so that waiting for a
// message with a limit never cuts a read short.
class Page {
public:
    explicit Page(std::uint16_t port) : ws_(io_) {
        beast::get_lowest_layer(ws_).connect({net::ip::make_address("127.0.0.1"), port});
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& req) { req.set(beast::http::field::origin, "http://localhost:8082"); }));
        ws_.handshake("localhost:8082", "/live");
        read();
    }
    // The next message, or null after `ms`.
    json next(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (messages_.empty() && !ended_ && std::chrono::steady_clock::now() < end) {
            io_.restart();
            io_.run_one_until(end);
        }
        if (messages_.empty()) return nullptr;
        json m = std::move(messages_.front());
        messages_.erase(messages_.begin());
        return m;
    }
    // The state messages until one in `state`, that one last; empty after `ms` without it.
    std::vector<json> states_until(const std::string& state, int ms) {
        std::vector<json> seen;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            json m = next(static_cast<int>(std::max<long long>(1, left.count())));
            if (m.is_null()) break;
            if (m["type"] != "state") continue;
            seen.push_back(m);
            if (m["state"] == state) return seen;
        }
        return {};
    }

private:
    void read() {
        ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
            if (ec) {
                ended_ = true;
                return;
            }
            messages_.push_back(json::parse(beast::buffers_to_string(buffer_.data())));
            buffer_.consume(buffer_.size());
            read();
        });
    }

    net::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::vector<json> messages_;
    bool ended_ = false;
};

std::string read_text(const std::filesystem::path& path) {
    log_flush();
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The logger's file sink on a file of the test's own while it lives.
class FileLog {
public:
    FileLog() { log_to_file(path(), platform::open_log_file); }
    ~FileLog() {
        log_flush();
        set_log_sink({}, LogOutput::file);
    }
    std::filesystem::path path() const { return folder_.path() / "pelorin.log"; }

private:
    TempFolder folder_;
};

// Standard output's lines, kept here in place of the console's while it lives
// (the test's own report still reaches the console).
class ConsoleLines {
public:
    ConsoleLines() {
        log_flush();
        set_log_sink({&ConsoleLines::keep, true});
    }
    ~ConsoleLines() {
        log_flush();
        set_log_sink({platform::write_stdout, platform::stdout_is_read()});
        std::lock_guard lock(mutex());
        kept().clear();
    }
    std::string text() const {
        log_flush();
        std::lock_guard lock(mutex());
        return kept();
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::string& kept() {
        static std::string s;
        return s;
    }
    static void keep(std::string_view bytes) noexcept {
        std::lock_guard lock(mutex());
        kept().append(bytes);
    }
};

TEST(Flap, AMachineThatDropsEachConnectionIsToldOnceAndAConnectionThatLastsWithinASecond) {
    struct Case {
        const char* what;
        bool cleanly;
    };
    for (const Case c : {Case{"TCP dropped", false}, Case{"a close frame", true}}) {
        SCOPED_TRACE(c.what);
        FileLog file;
        ConsoleLines out;
        // What the board tells outlives it: the link is stopped with the server.
        WsPeer machine;
        ShownTray tray;
        std::mutex sums_mutex;
        std::vector<ShortConnections> sums;
        std::optional<LocalServer> server(std::in_place);
        auto& board = server->link().status();
        ASSERT_TRUE(board.pace());  // as the program's start does
        auto shorts = board.watch_short_connections([&](const ShortConnections& s) {
            std::lock_guard lock(sums_mutex);
            sums.push_back(s);
        });
        auto tray_shows = follow_link_state(tray, board, Language::en, "1.2.3");
        server->point_at("127.0.0.1", machine.port());
        ASSERT_TRUE(server->link().start_ws_loop());

        std::vector<std::unique_ptr<Page>> pages;
        for (int i = 0; i < 10; ++i) pages.push_back(std::make_unique<Page>(server->port()));
        for (auto& page : pages) ASSERT_FALSE(page->states_until("connected", test_time::slack_ms(8000)).empty());
        const std::string at = "127.0.0.1:" + std::to_string(machine.port());
        ASSERT_TRUE(wait_until([&] { return tray.tooltips().back() == "pelorin 1.2.3\nconnected to " + at; }, 2000));
        const auto tray_told = tray.tooltips().size();

        // From now on each connection is dropped 100 ms after it opens, the lasting one too.
        const int lasting = machine.connections();
        const auto file_before = read_text(file.path()).size();
        machine.end_each_after(100, c.cleanly);
        machine.drop();
        ASSERT_TRUE(wait_until([&] { return machine.connections() >= lasting + 6; }, test_time::slack_ms(30000)));

        // Each page: "connecting", once, and nothing of the six connections since.
        for (auto& page : pages) {
            std::vector<std::string> told;
            for (json m; !(m = page->next(told.empty() ? 2000 : 100)).is_null();)
                if (m["type"] == "state") told.push_back(m["state"].get<std::string>() + " " + m["machine"].get<std::string>());
            EXPECT_EQ(told, std::vector<std::string>{"connecting " + at});
        }
        EXPECT_EQ(tray.tooltips().size(), tray_told + 1);
        EXPECT_EQ(tray.tooltips().back(), "pelorin 1.2.3\nconnecting to " + at);
        EXPECT_EQ(board.read().state, LinkStatus::State::connecting);
        // The file: the attempts' lines came again, and are counted, not written.
        const std::string flapped = read_text(file.path()).substr(file_before);
        EXPECT_LE(count_of(flapped, "\n"), 6) << flapped;
        EXPECT_EQ(flapped.find("Successfully connected"), std::string::npos) << flapped;

        // The machine holds the next connection: every page hears of it within a second of its start.
        machine.end_each_after(0);
        const int flapping = machine.connections();
        ASSERT_TRUE(wait_until([&] { return machine.connections() > flapping && machine.open_connections() == 1; },
                               test_time::slack_ms(10000)));
        const auto opened = std::chrono::steady_clock::now();
        const int short_ones = machine.connections() - 1 - lasting;
        for (auto& page : pages) {
            const auto told = page->states_until("connected", test_time::slack_ms(5000));
            ASSERT_EQ(told.size(), 1u);
            EXPECT_LT(std::chrono::steady_clock::now() - opened, link_state_settle + test_time::slack(700ms));
        }
        EXPECT_EQ(tray.tooltips().size(), tray_told + 2);
        {
            std::lock_guard lock(sums_mutex);
            ASSERT_EQ(sums.size(), 1u) << "before the connection that lasts";
            EXPECT_EQ(static_cast<int>(sums[0].count), short_ones);
            EXPECT_EQ(sums[0].machine, at);
        }

        server->link().stop_ws_loop();
        server->link().join_ws_loop();
        tray_shows.end();
        shorts.end();
        // Standard output as ever: every connection's lines.
        const std::string printed = out.text();
        EXPECT_EQ(count_of(printed, "Successfully connected\n"), machine.connections()) << c.what;
        EXPECT_EQ(count_of(printed, "all joined.\n"), machine.connections()) << c.what;
        server.reset();
    }
}

}  // namespace
