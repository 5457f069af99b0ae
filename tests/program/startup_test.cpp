// The whole program, started as an operator would: log lines, the icon file,
// the signals that stand in for the tray, and the exit status.
#include "../integration/fake_machine.hpp"
#include "../integration/ws_peer.hpp"
#include "support/temp_folder.hpp"
#include "support/time_bounds.hpp"

#include "store/settings.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <cstring>
#include <regex>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

class Program {
public:
    // `path` is the PATH the program sees: where it finds xdg-open for "Home".
    // With `full_output` its standard output is a pipe already full, that this
    // side reads only once asked to (wait_for, wait_exit after the end). With a
    // `launcher` (a command and its arguments) the program is started through it.
    Program(const std::filesystem::path& home, std::vector<std::string> args, std::string path = "/usr/bin:/bin",
            bool full_output = false, std::vector<std::string> launcher = {}) {
        int out[2], err[2];
        EXPECT_EQ(::pipe(out), 0);
        EXPECT_EQ(::pipe(err), 0);
        if (full_output) fill(out[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, err[0]);
        std::vector<std::string> env_strings = {"HOME=" + home.string(), "TMPDIR=" + (home / "tmp").string(),
                                                "PATH=" + path};
        std::filesystem::create_directories(home / "tmp");
        std::vector<char*> env, argv;
        for (auto& e : env_strings) env.push_back(e.data());
        env.push_back(nullptr);
        args.insert(args.begin(), PELORIN_BINARY);
        args.insert(args.begin(), launcher.begin(), launcher.end());
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        fd_ = out[0];
        err_fd_ = err[0];
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
        ::fcntl(err_fd_, F_SETFL, O_NONBLOCK);
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(fd_);
        ::close(err_fd_);
    }
    // What the program wrote to standard error so far; waits up to `ms` for `wanted`.
    bool wait_for_error(const std::string& wanted, int ms) { return wait_on(err_fd_, errors_, wanted, ms); }
    const std::string& errors() {
        wait_on(err_fd_, errors_, "\x01never", 0);
        return errors_;
    }
    // Reads what the program wrote so far; waits up to `ms` for `wanted`.
    bool wait_for(const std::string& wanted, int ms) { return wait_on(fd_, output_, wanted, ms); }
    void signal(int s) { ::kill(pid_, s); }
    // Whether a signal sent to the process waits to be taken: one sent again
    // before then is the same signal, not a second one.
    bool signal_pending(int s) const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("ShdPnd:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (s - 1)) & 1;
        return false;
    }
    // The exit status, or -1 when the program still runs after `ms`. What it
    // writes meanwhile is read, so that a full pipe never holds it up.
    int wait_exit(int ms = 10000) {
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                wait_for("\x01never", 200);  // drain the pipe
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            drain();
            std::this_thread::sleep_for(50ms);
        }
    }
    // Reads what the program wrote so far, without waiting.
    void drain() {
        wait_for("\x01never", 0);
        wait_for_error("\x01never", 0);
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (size_t at = 0, end; (end = output_.find('\n', at)) != std::string::npos; at = end + 1)
            out.push_back(output_.substr(at, end - at));
        return out;
    }
    const std::string& output() const { return output_; }

private:
    static void fill(int fd) {
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        const std::string lines(4096, '\n');
        while (::write(fd, lines.data(), lines.size()) > 0) {
        }
        while (::write(fd, "\n", 1) > 0) {
        }
        ::fcntl(fd, F_SETFL, flags);  // the program's writes block, as on a pipe nobody reads
    }
    static bool wait_on(int fd, std::string& got, const std::string& wanted, int ms) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            char buf[8192];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
            if (got.find(wanted) != std::string::npos) return true;
            if (n == 0) return false;  // the program has closed it
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(left.count()));
        }
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    int err_fd_ = -1;
    std::string output_;
    std::string errors_;
};

bool serves_8082() {
    return wait_until([] { return http_raw(8082, http_get_request("/")).status == 303; }, 5000);
}

// The profile's settings (its database under its HOME) point at `machine`.
bool point_at(const TempFolder& home, const WsPeer& machine) {
    SettingsStore store(home.db());
    return store.create_settings_table() && store.insert_settings("t", Settings{"127.0.0.1", machine.port()});
}

// The program on a profile pointed at `machine`, once it waits on the tray;
// null when it did not get there. `path`: as Program's.
std::unique_ptr<Program> start_linked(const TempFolder& home, const WsPeer& machine, std::string path = "/usr/bin:/bin") {
    if (!point_at(home, machine)) {
        ADD_FAILURE() << "can't point the profile at the machine";
        return nullptr;
    }
    auto program = std::make_unique<Program>(home.path(), std::vector<std::string>{}, std::move(path));
    if (!program->wait_for("Waiting on message!\n", 5000)) {
        ADD_FAILURE() << program->output();
        return nullptr;
    }
    return program;
}

// A stand-in for the desktop's opener in `home`/bin, which records what it is
// given in `home`/opened; returns the PATH that finds it.
std::string fake_opener(const TempFolder& home) {
    const auto bin = home.path() / "bin";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << (home.path() / "opened").string() << "'\n";
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    return bin.string() + ":/usr/bin:/bin";
}

// A port on 127.0.0.1 where nobody listens, and nobody else gets while this lives:
// a machine that is off.
class ClosedPort {
public:
    ClosedPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
    }
    ~ClosedPort() { ::close(fd_); }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

std::string opened_by(const TempFolder& home) {
    std::ifstream in(home.path() / "opened");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path log_of(const TempFolder& home) { return home.db().parent_path() / "pelorin.log"; }

// The running copy's log file once it has its start-up lines: what a second
// start must leave as it is.
std::string log_once_started(const TempFolder& home) {
    EXPECT_TRUE(wait_until([&] { return read_text(log_of(home)).find(" Waiting on message!\n") != std::string::npos; },
                           5000))
        << read_text(log_of(home));
    return read_text(log_of(home));
}

// What the running copy may have added since `before`; none of it a second start's.
void expect_no_lines_of_a_second_start(const TempFolder& home, const std::string& before) {
    const std::string after = read_text(log_of(home));
    EXPECT_EQ(after.substr(0, before.size()), before) << "the running copy's lines stay as they were";
    EXPECT_EQ(occurrences(after, " cwd: "), 1) << after;
    EXPECT_EQ(after.find("Another copy is running."), std::string::npos) << after;
}

}  // namespace

TEST(Program, StartsInOrderAndEndsCleanlyOnSigterm) {
    TempFolder home;
    WsPeer machine;
    auto started = start_linked(home, machine);
    ASSERT_TRUE(started);
    Program& program = *started;
    auto lines = program.lines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0].rfind("cwd: ", 0), 0u);
    EXPECT_EQ(lines[1], "db: " + home.db().string());
    EXPECT_EQ(lines[2], std::string("arg: ") + PELORIN_BINARY);
    EXPECT_EQ(lines[3], "Using internal assests");
    EXPECT_NE(program.output().find("fbs: " + (home.path() / "tmp" / "busy.ico").string() + "\n"), std::string::npos);
    ASSERT_TRUE(serves_8082());
    EXPECT_EQ(http_raw(8082, http_get_request("/index.html")).status, 200);

    // The icon file: written once, six 32-bit images in the fixed order.
    std::ifstream in(home.path() / "tmp" / "busy.ico", std::ios::binary);
    std::string ico((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(ico.size(), 117402u);
    ASSERT_EQ(static_cast<unsigned char>(ico[4]), 6);
    const int sizes[] = {16, 256, 48, 32, 128, 64};
    for (int i = 0; i < 6; ++i) {
        auto width = static_cast<unsigned char>(ico[6 + i * 16]);
        EXPECT_EQ(width == 0 ? 256 : width, sizes[i]);
        EXPECT_EQ(static_cast<unsigned char>(ico[6 + i * 16 + 6]), 32);
    }
    const auto png_at = static_cast<unsigned char>(ico[6 + 16 + 12]) | static_cast<unsigned char>(ico[6 + 16 + 13]) << 8;
    EXPECT_EQ(ico.substr(png_at, 4), "\x89PNG");

    // SIGHUP is "Restart": the link goes down and comes back.
    ASSERT_TRUE(wait_until([&] { return machine.open_connections() == 1; }, 5000));
    program.signal(SIGHUP);
    ASSERT_TRUE(program.wait_for("4.\n", 10000)) << program.output();
    const std::string& out = program.output();
    const auto one = out.find("1.\n"), two = out.find("2.\n"), exiting = out.find("exiting.\n"), three = out.find("3.\n"),
               four = out.find("4.\n");
    // "exiting." is the old supervisor's, after the stop that "1." begins: it
    // may come before or after main's "2.", but always before the join ends.
    EXPECT_TRUE(one < two && one < exiting && two < three && exiting < three && three < four) << out;
    ASSERT_TRUE(wait_until([&] { return machine.connections() == 2 && machine.open_connections() == 1; }, 5000));

    // SIGTERM is the window going away: a close frame to the machine, status 0.
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(), 0);
    EXPECT_EQ(program.lines().back(), "ws_loop joined.");
    EXPECT_EQ(machine.close_codes(), (std::vector<int>{0, 0}));
}

// SIGUSR2 is "Exit" in the tray's menu: the end of a closed window, from the
// program itself.
TEST(Program, ExitInTheTrayMenuEndsAsAClosedWindowDoes) {
    TempFolder home;
    WsPeer machine;
    auto started = start_linked(home, machine);
    ASSERT_TRUE(started);
    Program& program = *started;
    ASSERT_TRUE(wait_until([&] { return machine.open_connections() == 1; }, 5000));
    program.signal(SIGUSR2);
    EXPECT_EQ(program.wait_exit(), 0) << "(-1: still running) " << program.output();
    const std::string& out = program.output();
    const auto exit = out.find("\nExit ...\n"), exiting = out.find("\nexiting.\n");
    EXPECT_TRUE(exit != std::string::npos && exit < exiting) << out;
    EXPECT_EQ(program.lines().back(), "ws_loop joined.");
    EXPECT_EQ(machine.close_codes(), (std::vector<int>{0})) << "one close frame to the machine";
    EXPECT_EQ(program.errors(), "");
}

TEST(Program, TakesTheFirstArgumentAsAssetFolderAndKeepsAnExistingIcon) {
    TempFolder home;
    const auto assets = home.path() / "assets";
    std::filesystem::create_directories(assets / "en");
    std::ofstream(assets / "en" / "index.html") << "from disk";
    std::filesystem::create_directories(home.path() / "tmp");
    std::ofstream(home.path() / "tmp" / "busy.ico") << "not an icon";
    Program program(home.path(), {assets.string(), "second", "third"});
    ASSERT_TRUE(program.wait_for("Waiting on message!\n", 5000)) << program.output();
    auto lines = program.lines();
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[3], "arg: " + assets.string());
    EXPECT_EQ(lines[4], "arg: second");
    EXPECT_EQ(lines[5], "arg: third");
    EXPECT_EQ(program.output().find("Using internal assests"), std::string::npos);
    ASSERT_TRUE(serves_8082());
    EXPECT_EQ(http_raw(8082, http_get_request("/index.html")).body, "from disk");
    std::ifstream icon(home.path() / "tmp" / "busy.ico");
    std::string kept((std::istreambuf_iterator<char>(icon)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "not an icon");
    program.signal(SIGINT);
    EXPECT_EQ(program.wait_exit(), 0);
}

TEST(Program, ARestartStormFromTrayAndFormLeavesOneLinkAndEndsWithStatusZero) {
    TempFolder home;
    WsPeer machine;
    auto started = start_linked(home, machine, fake_opener(home));
    ASSERT_TRUE(started);
    Program& program = *started;
    ASSERT_TRUE(serves_8082());
    ASSERT_TRUE(wait_until([&] { return machine.open_connections() == 1; }, 5000));

    const std::string body = "bot_host=127.0.0.1&bot_port=" + std::to_string(machine.port());
    const std::string post = "POST /settings HTTP/1.1\r\nHost: localhost:8082\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
    std::atomic<int> saved{0};
    std::thread form([&] {
        for (int i = 0; i < 50; ++i)
            if (http_raw(8082, post, 30000).status == 303) ++saved;
    });
    for (int i = 0; i < 50; ++i) {
        program.signal(SIGHUP);  // "Restart" in the tray
        std::this_thread::sleep_for(2ms);
    }
    form.join();
    EXPECT_EQ(saved.load(), 50);

    // "Home" after the last "Restart": the tray takes its items in order (a
    // pending SIGHUP before SIGUSR1), so once "Home" runs every restart is over.
    program.signal(SIGUSR1);
    ASSERT_TRUE(program.wait_for("Home ...\n", 10000)) << program.output();
    // Whatever order the restarts ran in, one link stays: each restart waited
    // for its supervisor's end ("exiting.") before it started the next, so of
    // the first one, one per "Restart" ("4." once started) and one per save,
    // one lives.
    ASSERT_TRUE(wait_until([&] { return machine.open_connections() == 1; }, 10000)) << machine.open_connections();
    program.drain();
    const auto lines = program.lines();
    const auto said = [&](const char* line) { return static_cast<int>(std::count(lines.begin(), lines.end(), line)); };
    ASSERT_EQ(program.output().find(" lines dropped "), std::string::npos) << "the count needs every line";
    EXPECT_EQ(1 + said("4.") + saved.load() - said("exiting."), 1) << "supervisors alive\n" << program.output();

    const auto asked = std::chrono::steady_clock::now();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(), 0);
    // A machine that answers the close: well within the 5 s closing limit of an
    // unanswered one, with room for a busy machine and a sanitizer's slowdown.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, test_time::slack(6s));
    EXPECT_EQ(program.lines().back(), "ws_loop joined.");
}

// The machine's event that a contact ended runs the status checks; when they
// fail, the operator is told in a box, which on Linux is a line on standard
// error. The link stays on the machine's WebSocket side; the checks ask the
// HTTP side of the address stored when they run: here a row that another
// program wrote since, naming a machine whose answers carry no payload.
TEST(Program, AContactEndWhoseStatusChecksFailPutsTheErrorOnStandardError) {
    TempFolder home;
    WsPeer machine;
    auto started = start_linked(home, machine);
    ASSERT_TRUE(started);
    Program& program = *started;
    ASSERT_TRUE(program.wait_for("Successfully connected\n", 5000)) << program.output();
    FakeMachine http;
    http.answer_with(FakeMachine::http_answer(200, "application/json", R"({"result":"ok"})"));
    ASSERT_TRUE(SettingsStore(home.db()).insert_settings("t", Settings{"127.0.0.1", http.port()}));
    // Another program's row is taken up within a second (the program keeps its row in memory).
    const std::string saved = "\"saved_machine\":\"127.0.0.1:" + std::to_string(http.port()) + "\"";
    ASSERT_TRUE(wait_until([&] { return http_raw(8082, http_get_request("/status")).body.find(saved) != std::string::npos; },
                           test_time::slack_ms(3000)));

    ASSERT_TRUE(WsPeer::eventually([&] { return machine.open_connections() == 1; }, test_time::slack_ms(5000)));
    machine.send_text(R"({"action":"contact_end"})");
    ASSERT_TRUE(program.wait_for_error("\n", test_time::slack_ms(15000))) << program.output();
    EXPECT_EQ(program.errors(), "error: no payload\n") << program.output();
    // All four checks asked, in their order, before the first answer was judged.
    const auto asked = http.requests();
    const char* const paths[] = {"/api/v3/json/query/machine_status", "/api/v3/json/query/statistics_job_info",
                                 "/api/v3/json/query/statistics_project_info",
                                 "/api/v3/json/query/statistics_session_info"};
    ASSERT_EQ(asked.size(), std::size(paths));
    for (std::size_t i = 0; i < asked.size(); ++i)
        EXPECT_EQ(asked[i].rfind(std::string("GET ") + paths[i] + " HTTP/1.1\r\n", 0), 0u) << asked[i];
    EXPECT_EQ(machine.connections(), 1) << "the link stayed on its connection";

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(), 0);
    EXPECT_EQ(program.errors(), "error: no payload\n") << "one box";
}

TEST(Program, ADatabaseItCantUseAtStartLeavesTheDashboardServingAndTheFileAlone) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& db)> damage;
        const char* reason;  // what the operator is told after the path
    };
    const auto write = [](const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    };
    const Case cases[] = {
        {"garbage", [&](const auto& db) { write(db, std::string(4096, 'x')); }, "file is not a database"},
        {"truncated",
         [&](const auto& db) {
             // A database's first bytes, the rest cut off.
             sqlite3* raw = nullptr;
             sqlite3_open(db.c_str(), &raw);
             sqlite3_exec(raw, "create table t(x); insert into t values (randomblob(20000));", nullptr, nullptr, nullptr);
             sqlite3_close(raw);
             std::filesystem::resize_file(db, 1000);
         },
         "database disk image is malformed"},
        {"a folder", [](const auto& db) { std::filesystem::create_directories(db / "inside"); }, "failure;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder home;
        std::filesystem::create_directories(home.db().parent_path());
        c.damage(home.db());
        const bool folder = std::filesystem::is_directory(home.db());
        std::string before;
        if (!folder) {
            std::ifstream in(home.db(), std::ios::binary);
            before.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        Program program(home.path(), {});
        ASSERT_TRUE(program.wait_for("Waiting on message!\n", 5000)) << program.output();
        ASSERT_TRUE(serves_8082()) << program.output();
        EXPECT_EQ(http_raw(8082, http_get_request("/index.html")).status, 200);
        EXPECT_EQ(http_raw(8082, http_get_request("/settings")).status, 500);
        EXPECT_EQ(http_raw(8082, http_get_request("/api/v3/json/query/machine_info")).status, 500);
        // Standard error stands in for the message box.
        const std::string told = "error: the settings database " + home.db().string() + " can't be used: " + c.reason;
        EXPECT_TRUE(program.wait_for_error(told, 5000)) << program.errors();
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait_exit(), 0);
        if (folder) {
            EXPECT_TRUE(std::filesystem::exists(home.db() / "inside"));
        } else {
            std::ifstream in(home.db(), std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), before)
                << "the file is never changed";
        }
    }
}

TEST(Program, ADatabaseLockedAtStartWorksOnceItIsFree) {
    TempFolder home;
    std::filesystem::create_directories(home.db().parent_path());
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(home.db().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "begin exclusive; create table held(x);", nullptr, nullptr, nullptr), SQLITE_OK);
    Program program(home.path(), {});
    ASSERT_TRUE(program.wait_for("Waiting on message!\n", 5000)) << program.output();
    // The table can't be made within the busy time-out; the server starts anyway.
    ASSERT_TRUE(wait_until([] { return http_raw(8082, http_get_request("/")).status == 303; }, 15000))
        << program.output();
    EXPECT_EQ(http_raw(8082, http_get_request("/index.html")).status, 200);
    EXPECT_EQ(http_raw(8082, http_get_request("/settings"), 15000).status, 500);
    ASSERT_EQ(sqlite3_exec(other, "commit;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    RawResponse page = http_raw(8082, http_get_request("/settings"), 15000);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("using: localhost:8081"), std::string::npos) << page.body;
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(), 0);
}

// Failures that unwind through the program as it is shipped (not only the
// sanitizer builds, which are linked otherwise): each call fails with its
// reason, and the program lives on and serves.
TEST(Program, ACallThatFailsByAnExceptionLeavesTheProgramServing) {
    struct Case {
        const char* what;
        std::string host;            // stored as another program would write it, straight into jobs.db
        std::string machine_answer;  // the fake machine's body for the POST
        const char* reason;          // in the 500's line
        bool get_fails;              // a GET fails too (a GET passes the answer on as it is)
    };
    const std::string huge_host(10 * 1024 * 1024, 'h');
    const Case cases[] = {
        // Once made a Host field past the HTTP library's limit, whose exception
        // aborted the program.
        {"a stored host of 10 MB", huge_host, R"({"ok":1})", "bad machine address hhhh", true},
        {"a stored host with a path", "127.0.0.1/evil", R"({"ok":1})", "is not a host name or address", true},
        // The JSON reader throws on a number past a double's range; caught
        // where it is read.
        {"an answer with a number out of range", "127.0.0.1", R"({"n":1e99999999999})", "answer is not JSON", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder home;
        FakeMachine machine;
        machine.answer_with(FakeMachine::http_answer(200, "application/json", c.machine_answer));
        {
            SettingsStore store(home.db());
            ASSERT_TRUE(store.create_settings_table());
        }
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(home.db().c_str(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "insert into settings (ip, settings) values ('other', ?)", -1, &st, nullptr),
                  SQLITE_OK);
        const std::string row = R"({"bot_host":")" + c.host + R"(","bot_port":)" + std::to_string(machine.port()) + "}";
        sqlite3_bind_text(st, 1, row.data(), static_cast<int>(row.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
        sqlite3_close(db);

        Program program(home.path(), {});
        ASSERT_TRUE(program.wait_for("Waiting on message!\n", 5000)) << program.output();
        ASSERT_TRUE(serves_8082()) << program.output();
        for (const std::string& raw :
             {http_get_request("/api/v3/json/query/machine_info"),
              std::string("POST /api/v3/json/option/machine_io HTTP/1.1\r\nHost: localhost\r\n"
                          "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}")}) {
            RawResponse r = http_raw(8082, raw, 10000);
            if (!c.get_fails && raw.starts_with("GET")) continue;
            EXPECT_EQ(r.status, 500) << raw.substr(0, 60) << "\n" << r.head << r.body.substr(0, 300);
            EXPECT_NE(r.body.find(c.reason), std::string::npos) << r.body.substr(0, 300);
            EXPECT_LT(r.body.size(), 1024u) << "the reason names the host, not all of it";
        }
        EXPECT_EQ(program.wait_exit(0), -1) << "the program ended: " << program.output().substr(0, 2000);
        EXPECT_EQ(http_raw(8082, http_get_request("/")).status, 303);
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait_exit(), 0);
    }
}

// The orderly end asked by SIGTERM or by "Exit" (SIGUSR2) alike.
TEST(Program, ASecondSignalEndsASlowShutdownAtOnce) {
    for (int first : {SIGTERM, SIGUSR2}) {
        SCOPED_TRACE(first == SIGTERM ? "ended by SIGTERM" : "ended by \"Exit\"");
        TempFolder home;
        WsPeer deaf(WsPeer::Options{true, true, false});  // never answers our close: the shutdown waits its limit
        auto started = start_linked(home, deaf);
        ASSERT_TRUE(started);
        Program& program = *started;
        ASSERT_TRUE(wait_until([&] { return deaf.open_connections() == 1; }, 5000));
        program.signal(first);
        // The orderly end is under way, waiting on the machine, once our close
        // frame (the only thing the link sends it) has reached it. Sooner, a
        // SIGTERM could merge with the first, or come before "Exit" is taken.
        ASSERT_TRUE(wait_until([&] { return deaf.unread_bytes() > 0; }, test_time::slack_ms(5000)))
            << "the link's close never came: " << program.output();
        const auto asked = std::chrono::steady_clock::now();
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait_exit(), 128 + SIGTERM);
        // At once: far below the closing limit it would otherwise wait out (5 s), also
        // on a busy machine and with a sanitizer's slowdown.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, test_time::slack(1500ms));
    }
}

// A machine that floods pings and reads nothing holds the link's writer; the
// tray's "Restart" then waits on it. Signals are taken all the same: one asks
// for the orderly end, which comes within the link's bounds, and a second ends
// the process at once.
TEST(Program, SignalsAreTakenWhileARestartWaitsOnAMachineThatReadsNothing) {
    constexpr auto closing_limit = 5s;  // the link's limit on a write the machine does not take
    struct Case {
        const char* what;
        int terms;   // SIGTERMs sent once "Restart" has begun
        int status;  // the exit status
        std::chrono::milliseconds within;  // of the last signal
    };
    const Case cases[] = {
        // The restart's stop, then the shutdown's: each ends within the closing limit.
        {"one SIGTERM: the orderly end", 1, 0, 2 * closing_limit + test_time::slack(4s)},
        {"a second SIGTERM: at once", 2, 128 + SIGTERM, test_time::slack(1500ms)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder home;
        WsPeer machine(WsPeer::Options{.flood_pings = true});
        auto started = start_linked(home, machine);
        ASSERT_TRUE(started);
        Program& program = *started;
        // (Two lines are logged for each ping answered; they are read as they come.)
        ASSERT_TRUE(wait_until(
            [&] {
                program.drain();
                return machine.flood_stalled(200);
            },
            10000))
            << "the link never stopped reading";
        program.signal(SIGHUP);  // "Restart"
        ASSERT_TRUE(program.wait_for("\n1.\n", 5000));
        for (int i = 0; i < c.terms; ++i) {
            if (i > 0) {
                EXPECT_TRUE(wait_until([&] { return !program.signal_pending(SIGTERM); }, 2000)) << "SIGTERM never taken";
            }
            program.signal(SIGTERM);
        }
        const auto asked = std::chrono::steady_clock::now();
        const int status = program.wait_exit(static_cast<int>(c.within.count()) + 5000);
        const auto took = std::chrono::steady_clock::now() - asked;
        std::printf("[ figure   ] %s: ended after %lld ms with status %d\n", c.what,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()), status);
        EXPECT_EQ(status, c.status) << "(-1: still running)";
        EXPECT_LT(took, c.within);
        if (c.status == 0) {
            const std::string& out = program.output();
            EXPECT_NE(out.find("\n4.\n"), std::string::npos) << "the restart ran to its end first";
            EXPECT_EQ(program.lines().back(), "ws_loop joined.");
        } else {
            EXPECT_NE(program.errors().find("second signal: ending at once\n"), std::string::npos) << program.errors();
        }
    }
}

TEST(Program, APortTakenByAnotherProgramIsToldAndTheIconStays) {
    const int other = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(other, 0);
    const int on = 1;
    ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(8082);
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(other, 1), 0);
    TempFolder home;
    Program program(home.path(), {});
    ASSERT_TRUE(program.wait_for("Waiting on message!\n", 5000)) << program.output();
    EXPECT_TRUE(program.wait_for_error("error: server: bind 0.0.0.0:8082: Address already in use\n", 5000))
        << program.errors();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(), 0);
    ::close(other);
}

namespace {

// A socket of IPv6's loopback, bound to `port` (and listening), or -1.
int hold_ipv6_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    // Past connections in TIME_WAIT, as a server would; never past a listener.
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    at.sin6_port = htons(port);
    at.sin6_addr = in6addr_loopback;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The status of GET / asked at [::1]:`port`; 0 when nothing answered.
int status_over_ipv6(std::uint16_t port) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    at.sin6_port = htons(port);
    at.sin6_addr = in6addr_loopback;
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
        const std::string ask = "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
        ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
        char buf[512];
        pollfd p{fd, POLLIN, 0};
        while (got.size() < 12 && ::poll(&p, 1, 5000) == 1) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return got.size() >= 12 && got.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(got.c_str() + 9) : 0;
}

bool has_ipv6_loopback() {
    const int fd = hold_ipv6_loopback(0);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

// "localhost" is tried at ::1 first by browsers: the port there must be ours,
// or another local program would get the operator's dashboard and form.
TEST(Program, LocalhostOverIPv6ReachesOnlyThisProgram) {
    if (!has_ipv6_loopback()) GTEST_SKIP() << "no IPv6 loopback on this system";
    TempFolder home;
    {
        Program program(home.path(), {});
        ASSERT_TRUE(program.wait_for("Waiting on message!\n", 5000)) << program.output();
        ASSERT_TRUE(serves_8082());
        EXPECT_EQ(status_over_ipv6(8082), 303) << "the dashboard at [::1]:8082";
        const int other = hold_ipv6_loopback(8082);
        EXPECT_LT(other, 0) << "another program could take [::1]:8082";
        if (other >= 0) ::close(other);
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait_exit(), 0);
    }
    // Taken before the start: a taken port, as when IPv4's is. The operator is
    // told, the icon stays, and nothing serves on IPv4 either (its listener is
    // closed before the operator is told).
    const int other = hold_ipv6_loopback(8082);
    ASSERT_GE(other, 0) << std::strerror(errno);
    Program program(home.path(), {});
    ASSERT_TRUE(program.wait_for("Waiting on message!\n", 5000)) << program.output();
    EXPECT_TRUE(program.wait_for_error("error: server: bind [::1]:8082: Address already in use\n", 5000))
        << program.errors();
    const int fd = connect_local(8082);
    EXPECT_LT(fd, 0) << "127.0.0.1:8082 still takes connections";
    if (fd >= 0) ::close(fd);
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(), 0);
    ::close(other);
}

TEST(Program, ASecondStartOpensTheRunningCopysDashboardAndEnds) {
    TempFolder home;
    const std::string path = fake_opener(home);
    const auto read_opened = [&] { return opened_by(home); };

    auto first = std::make_unique<Program>(home.path(), std::vector<std::string>{}, path);
    ASSERT_TRUE(first->wait_for("Waiting on message!\n", 5000)) << first->output();
    ASSERT_TRUE(serves_8082());
    const std::string log = log_once_started(home);
    {
        Program second(home.path(), {}, path);
        EXPECT_EQ(second.wait_exit(), 0);
        EXPECT_NE(second.output().find("Another copy is running.\nHome ...\n"), std::string::npos) << second.output();
        EXPECT_EQ(second.output().find("Waiting on message!"), std::string::npos) << "no icon of its own";
        EXPECT_EQ(second.errors(), "");
    }
    EXPECT_EQ(read_opened(), "http://localhost:8082/\n");
    // Its lines are on its standard output only: the file is the running copy's.
    expect_no_lines_of_a_second_start(home, log);
    EXPECT_EQ(http_raw(8082, http_get_request("/index.html")).status, 200) << "the first copy serves on";

    // A copy that was killed leaves no claim behind.
    first->signal(SIGKILL);
    EXPECT_EQ(first->wait_exit(), 128 + SIGKILL);
    first.reset();
    Program third(home.path(), {}, path);
    ASSERT_TRUE(third.wait_for("Waiting on message!\n", 5000)) << third.output();
    EXPECT_EQ(third.output().find("Another copy"), std::string::npos);
    EXPECT_EQ(read_opened(), "http://localhost:8082/\n");
    third.signal(SIGTERM);
    EXPECT_EQ(third.wait_exit(), 0);
}

TEST(Program, AStalledStandardOutputHoldsUpNeitherRequestsNorTheEnd) {
    for (const bool read_again : {false, true}) {
        SCOPED_TRACE(read_again ? "read again before the end" : "never read again");
        TempFolder home;
        Program program(home.path(), {}, "/usr/bin:/bin", true);
        ASSERT_TRUE(serves_8082()) << "with nobody reading its output";
        EXPECT_EQ(http_raw(8082, http_get_request("/settings")).status, 200);
        for (int i = 0; i < 20; ++i)  // each writes the bundle's lookup lines
            ASSERT_EQ(http_raw(8082, http_get_request("/index.html")).status, 200);
        EXPECT_EQ(http_raw(8082, http_get_request("/api/v3/json/query/machine_info")).status, 500)
            << "no machine there";
        if (read_again) {
            // What was queued comes out, in order, once the pipe is read.
            ASSERT_TRUE(program.wait_for("Waiting on message!\n", 5000));
            const std::string& out = program.output();
            EXPECT_LT(out.find("\ncwd: "), out.find("\ndb: "));
            EXPECT_LT(out.find("\ndb: "), out.find("\nWaiting on message!\n"));
        }
        const auto asked = std::chrono::steady_clock::now();
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait_exit(), 0);
        // Unread, the last lines are given up after a bound of two seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, test_time::slack(5s));
        if (read_again) {
            EXPECT_EQ(program.lines().back(), "ws_loop joined.");
        }
        // The log file was not held up by the stalled output.
        EXPECT_NE(read_text(home.db().parent_path() / "pelorin.log").find(" Waiting on message!\n"), std::string::npos);
    }
}

// Something at pelorin.lock that is not a regular file: the program can't tell
// whether another copy runs, so it ends and says why, before it has a log
// file, a server or a link, and it follows no link.
TEST(Program, ALockPathThatCantBeUsedEndsTheStartAndIsNotFollowed) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& lock)> damage;
        bool ends;  // or it is a lock as any other
    };
    const Case cases[] = {
        {"a folder", [](const auto& lock) { std::filesystem::create_directories(lock / "inside"); }, true},
        {"a dangling symlink",
         [](const auto& lock) { std::filesystem::create_symlink(lock.parent_path() / "target", lock); }, true},
        {"a symlink into a missing folder",
         [](const auto& lock) { std::filesystem::create_symlink(lock.parent_path() / "missing" / "target", lock); },
         true},
        {"a symlink to a file",
         [](const auto& lock) {
             std::ofstream(lock.parent_path() / "elsewhere") << "kept";
             std::filesystem::create_symlink(lock.parent_path() / "elsewhere", lock);
         },
         true},
        {"a FIFO", [](const auto& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, true},
        // Root opens it all the same: then it is the claim, as any lock file.
        {"mode 000",
         [](const auto& lock) {
             std::ofstream{lock};
             std::filesystem::permissions(lock, std::filesystem::perms::none);
         },
         ::geteuid() != 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder home;
        WsPeer machine;
        ASSERT_TRUE(point_at(home, machine));
        const auto folder = home.db().parent_path();
        const auto lock = folder / "pelorin.lock";
        c.damage(lock);
        const std::string path = fake_opener(home);
        Program first(home.path(), {}, path);
        if (c.ends) {
            EXPECT_EQ(first.wait_exit(), 1) << "(-1: still running) " << first.output();
            EXPECT_NE(first.errors().find("can't tell whether another copy is running: "), std::string::npos)
                << first.errors();
            EXPECT_NE(first.errors().find(lock.string()), std::string::npos) << first.errors();
            EXPECT_EQ(first.output().find("Waiting on message!"), std::string::npos) << first.output();
            EXPECT_EQ(machine.connections(), 0) << "no link to the machine";
            EXPECT_FALSE(std::filesystem::exists(log_of(home))) << "no log file: another copy may be writing it";
        } else {
            ASSERT_TRUE(first.wait_for("Waiting on message!\n", 5000)) << first.output();
            ASSERT_TRUE(wait_until([&] { return machine.open_connections() == 1; }, 5000));
            Program second(home.path(), {}, path);
            EXPECT_EQ(second.wait_exit(), 0) << second.output();
            EXPECT_NE(second.output().find("Another copy is running.\nHome ...\n"), std::string::npos)
                << second.output();
            EXPECT_EQ(machine.connections(), 1) << "one link to the machine";
            first.signal(SIGTERM);
            EXPECT_EQ(first.wait_exit(), 0);
        }
        EXPECT_FALSE(std::filesystem::exists(folder / "target")) << "a symlink is never followed";
        EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
        if (std::filesystem::exists(folder / "elsewhere")) {
            EXPECT_EQ(read_text(folder / "elsewhere"), "kept");
        }
    }
}

namespace {

// The names an abstract-socket claim of `folder` takes: the user and a hash of
// the folder, then seven more after it. Abstract names have no owner's rights,
// so any local user can bind them first.
std::vector<std::string> abstract_claim_names(const std::filesystem::path& folder) {
    const std::string text = std::filesystem::weakly_canonical(folder).native();
    std::uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3u;
    }
    char name[64];
    std::snprintf(name, sizeof name, "pelorin-%u-%016llx", static_cast<unsigned>(::getuid()),
                  static_cast<unsigned long long>(hash));
    std::vector<std::string> names{name};
    for (int i = 1; i < 8; ++i) names.push_back(std::string(name) + "-" + std::to_string(i));
    return names;
}

// A process of user nobody (65534, no groups) that binds `names` in the
// abstract socket namespace, tries to create and lock `lock`, and holds what
// it got until this ends.
class OtherUser {
public:
    OtherUser(const std::vector<std::string>& names, const std::filesystem::path& lock) : lock_(lock.string()) {
        // Made before the fork: the child of a process with threads makes
        // system calls only.
        std::vector<sockaddr_un> at(names.size());
        std::vector<socklen_t> length(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            at[i].sun_family = AF_UNIX;
            std::memcpy(at[i].sun_path + 1, names[i].data(), names[i].size());  // sun_path[0] == 0: abstract
            length[i] = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + names[i].size());
        }
        int ready[2], release[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(release), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(release[1]);
            int report[2] = {0, -1};  // names bound, the lock's errno (0: locked)
            if (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
                ::setresuid(65534, 65534, 65534) == 0) {
                for (std::size_t i = 0; i < at.size(); ++i) {
                    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
                    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&at[i]), length[i]) == 0) ++report[0];
                }
                const int fd = ::open(lock_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
                report[1] = fd < 0 ? errno : ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
            }
            (void)!::write(ready[1], report, sizeof report);
            char wait = 0;
            (void)!::read(release[0], &wait, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        int report[2] = {0, -1};
        EXPECT_EQ(::read(ready[0], report, sizeof report), static_cast<ssize_t>(sizeof report));
        ::close(ready[0]);
        bound_ = report[0];
        lock_error_ = report[1];
    }
    ~OtherUser() {
        ::close(release_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    int bound() const { return bound_; }
    int lock_error() const { return lock_error_; }

private:
    std::string lock_;
    pid_t pid_ = -1;
    int release_ = -1;
    int bound_ = 0;
    int lock_error_ = -1;
};

// Whether this system lets the test start a process in a network namespace of its own.
bool can_unshare_network() { return std::system("/usr/bin/unshare --net -- /bin/true >/dev/null 2>&1") == 0; }

}  // namespace

// Another user of this computer can neither keep the program from starting
// nor pass for a running copy: names it holds elsewhere count for nothing, and
// it can't open a file in the user's data folder.
TEST(Program, AnotherUserCanNeitherStopTheStartNorPassForARunningCopy) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    TempFolder home;
    WsPeer machine;
    ASSERT_TRUE(point_at(home, machine));
    const auto folder = home.db().parent_path();
    // As a profile is: others may look, not write.
    for (const auto& f : {home.path(), folder})
        std::filesystem::permissions(f, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                            std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                            std::filesystem::perms::others_exec);
    OtherUser other(abstract_claim_names(folder), folder / "pelorin.lock");
    ASSERT_EQ(other.bound(), 8) << "the other user could not bind the names";
    EXPECT_EQ(other.lock_error(), EACCES) << "the other user could take the lock file";

    const std::string path = fake_opener(home);
    Program first(home.path(), {}, path);
    ASSERT_TRUE(first.wait_for("Waiting on message!\n", 5000)) << first.output() << first.errors();
    ASSERT_TRUE(wait_until([&] { return machine.open_connections() == 1; }, 5000));
    EXPECT_TRUE(serves_8082());
    {
        Program second(home.path(), {}, path);
        EXPECT_EQ(second.wait_exit(), 0) << "(-1: still running) " << second.output();
        EXPECT_NE(second.output().find("Another copy is running.\nHome ...\n"), std::string::npos)
            << second.output() << second.errors();
    }
    EXPECT_EQ(opened_by(home), "http://localhost:8082/\n");
    EXPECT_EQ(machine.connections(), 1) << "one link to the machine";
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait_exit(), 0);
}

// Copies that share a data folder meet whatever network each sees: a second
// start in a network namespace of its own (a sandbox, a container that shares
// the home folder) finds the first, and starts no second server and no second
// link. The namespace has no name and goes with its process, so nothing is
// left behind on any path this test takes.
TEST(Program, ASecondStartInAnotherNetworkNamespaceFindsTheRunningCopy) {
    if (!can_unshare_network()) GTEST_SKIP() << "no network namespace can be made here (unshare --net needs root)";
    TempFolder home;
    WsPeer machine;
    const std::string path = fake_opener(home);
    auto first = start_linked(home, machine);
    ASSERT_TRUE(first);
    ASSERT_TRUE(wait_until([&] { return machine.open_connections() == 1; }, 5000));
    const std::string log = log_once_started(home);
    {
        Program second(home.path(), {}, path, false, {"/usr/bin/unshare", "--net", "--"});
        EXPECT_EQ(second.wait_exit(), 0) << "(-1: still running) " << second.output() << second.errors();
        EXPECT_NE(second.output().find("Another copy is running.\nHome ...\n"), std::string::npos)
            << second.output() << second.errors();
        EXPECT_EQ(second.output().find("Waiting on message!"), std::string::npos) << "no server, link or icon";
    }
    EXPECT_EQ(opened_by(home), "http://localhost:8082/\n");
    EXPECT_EQ(machine.connections(), 1) << "one link to the machine";
    expect_no_lines_of_a_second_start(home, log);
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait_exit(), 0);
}

TEST(Program, KeepsItsLinesWithTheirTimesInALogFileBesideTheDatabaseWithTheRetriesSummedUp) {
    TempFolder home;
    ClosedPort off;
    SettingsStore store(home.db());
    ASSERT_TRUE(store.create_settings_table() && store.insert_settings("t", Settings{"127.0.0.1", static_cast<std::uint16_t>(off.port())}));
    const std::string refused = "Connection failed: connect: Connection refused\n";
    Program program(home.path(), {});
    ASSERT_TRUE(program.wait_for("Waiting on message!\n", 5000)) << program.output();
    ASSERT_TRUE(wait_until(
        [&] {
            program.drain();
            return occurrences(program.output(), refused) >= 4;
        },
        10000))
        << program.output();
    // A page load: its lines (the bundle's names, the request's headers) are on
    // standard output only, so that page loads don't push out of the file what matters.
    ASSERT_TRUE(serves_8082());
    ASSERT_EQ(http_raw(8082, http_get_request("/index.html")).status, 200);
    ASSERT_TRUE(wait_until(
        [&] {
            program.drain();
            return program.output().find("buffer size: ") != std::string::npos;
        },
        5000));
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(), 0);

    // Standard output as ever: the start-up lines first, every attempt on a line of its own.
    const auto out = program.lines();
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(out[0].rfind("cwd: ", 0), 0u);
    EXPECT_EQ(out[1], "db: " + home.db().string());
    EXPECT_EQ(out[2], std::string("arg: ") + PELORIN_BINARY);
    EXPECT_EQ(out[3], "Using internal assests");
    EXPECT_EQ(program.output().find("\nlog: "), std::string::npos) << program.output();
    const int attempts = occurrences(program.output(), refused);

    // The file: the same lines, each after its time, the repeats summed up.
    const std::string file = read_text(home.db().parent_path() / "pelorin.log");
    static const std::regex stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d\d:\d\d (.*)$)");
    std::vector<std::string> texts;
    for (std::size_t at = 0, end; (end = file.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = file.substr(at, end - at);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, stamped)) << line;
        texts.push_back(m[1]);
    }
    ASSERT_GE(texts.size(), 4u) << file;
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(texts[i], out[i]);
    // Every attempt but the first one or two (a line of another thread may come
    // between the first pair's lines) is counted, not written.
    static const std::regex summary(R"(log: the last 2 lines came again (once|(\d+) times) since \d\d:\d\d:\d\d)");
    int repeats = 0;
    for (const auto& text : texts) {
        std::smatch m;
        if (std::regex_match(text, m, summary)) repeats += m[2].matched ? std::stoi(m[2]) : 1;
    }
    const int written = occurrences(file, refused);
    EXPECT_LE(written, 2) << file;
    EXPECT_EQ(written + repeats, attempts) << file;
    EXPECT_EQ(texts.back(), "ws_loop joined.");
    for (const char* page_line : {"file: ", "buffer size: ", "request: GET /index.html"})
        EXPECT_EQ(file.find(page_line), std::string::npos) << page_line << "\n" << file;
}

TEST(Program, ALogFileThatCantBeWrittenIsToldOnceAndChangesNothingElse) {
    TempFolder home;
    const auto log = home.db().parent_path() / "pelorin.log";
    std::filesystem::create_directories(log);
    Program program(home.path(), {});
    ASSERT_TRUE(program.wait_for("Waiting on message!\n", 5000)) << program.output();
    ASSERT_TRUE(serves_8082()) << program.output();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(http_raw(8082, http_get_request("/index.html")).status, 200);
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(), 0);
    EXPECT_EQ(occurrences(program.output(), "log: can't write " + log.string() + ": Is a directory; diagnostics go to "
                                            "standard output only (the file is tried again every 5 minutes)\n"),
              1)
        << program.output();
    EXPECT_EQ(occurrences(program.output(), "\nlog: "), 1) << program.output();
    EXPECT_EQ(program.lines().back(), "ws_loop joined.");
}

// A pelorin.log that is not the program's own file (a link to a file
// elsewhere, a FIFO) is moved aside and a new file takes the lines: the other
// file gets nothing, nothing waits on the FIFO, and one line says why.
TEST(Program, ALogFileThatIsNotItsOwnIsMovedAsideAndTheOtherFileGetsNothing) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path& log, const std::filesystem::path& theirs)> put;
        const char* told;
        std::filesystem::file_type moved;  // what is found aside afterwards
    };
    const auto their_file = [](const std::filesystem::path& theirs) {
        std::ofstream(theirs, std::ios::binary) << "their own lines\n";
    };
    const Case cases[] = {
        {"a symlink to a file elsewhere",
         [&](const auto& log, const auto& theirs) {
             their_file(theirs);
             std::filesystem::create_symlink(theirs, log);
         },
         "a symbolic link", std::filesystem::file_type::symlink},
        {"a symlink to no file yet",
         [](const auto& log, const auto& theirs) { std::filesystem::create_symlink(theirs, log); }, "a symbolic link",
         std::filesystem::file_type::symlink},
        {"a hard link to a file elsewhere",
         [&](const auto& log, const auto& theirs) {
             their_file(theirs);
             std::filesystem::create_hard_link(theirs, log);
         },
         "a file with 2 links", std::filesystem::file_type::regular},
        {"a FIFO", [](const auto& log, const auto&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }, "a FIFO",
         std::filesystem::file_type::fifo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder home, elsewhere;
        ClosedPort off;  // no machine: the end waits on no link
        SettingsStore store(home.db());
        ASSERT_TRUE(store.create_settings_table() &&
                    store.insert_settings("t", Settings{"127.0.0.1", static_cast<std::uint16_t>(off.port())}));
        const auto log = log_of(home), aside = home.db().parent_path() / "pelorin.log.refused";
        const auto theirs = elsewhere.path() / "theirs.txt";
        c.put(log, theirs);
        const bool had_theirs = std::filesystem::exists(theirs);

        Program program(home.path(), {});
        ASSERT_TRUE(program.wait_for("Waiting on message!\n", 5000)) << program.output();
        ASSERT_TRUE(wait_until(
            [&] {
                return std::filesystem::symlink_status(log).type() == std::filesystem::file_type::regular &&
                       read_text(log).find(" Waiting on message!\n") != std::string::npos;
            },
            5000))
            << "a new file takes the lines";
        const auto asked = std::chrono::steady_clock::now();
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait_exit(), 0);
        // Far below the two seconds that the end gives the log file's last lines.
        EXPECT_LT(std::chrono::steady_clock::now() - asked, test_time::slack(1500ms)) << "the end waits on nothing";

        EXPECT_EQ(std::filesystem::exists(theirs), had_theirs) << "made through the link";
        if (had_theirs) {
            const std::string their_lines = read_text(theirs);
            EXPECT_TRUE(their_lines == "their own lines\n")
                << "the other file holds " << their_lines.size() << " bytes: " << their_lines.substr(0, 300);
        }
        EXPECT_EQ(std::filesystem::symlink_status(aside).type(), c.moved);
        EXPECT_EQ(std::filesystem::hard_link_count(log), 1u);
        const std::string told = "log: " + log.string() + " was not used: it is " + c.told + "; it was moved to " +
                                 aside.string() + " and a new file started";
        EXPECT_EQ(occurrences(program.output(), "\nlog: "), 1) << program.output();
        EXPECT_EQ(occurrences(program.output(), "\n" + told + "\n"), 1) << program.output();
        const std::string file = read_text(log);
        EXPECT_EQ(occurrences(file, " " + told + "\n"), 1) << "the new file says why it starts there:\n" << file;
        EXPECT_NE(file.find(" ws_loop joined.\n"), std::string::npos) << file;
    }
}

// A machine that takes each connection and drops it 100 ms later: the file
// tells "connecting" once and sums the short connections up, where it had some
// ten lines a second; a connection that lasts is told as ever, and standard
// output still has every connection's lines.
TEST(Program, AMachineThatDropsEachConnectionIsSummedUpInTheLogFile) {
    TempFolder home;
    WsPeer machine;
    auto started = start_linked(home, machine);
    ASSERT_TRUE(started);
    Program& program = *started;
    const auto log = log_of(home);
    const std::string address = "127.0.0.1:" + std::to_string(machine.port());
    const std::string connected = " link: connected to " + address + "\n";
    ASSERT_TRUE(wait_until([&] { return occurrences(read_text(log), connected) == 1; }, 5000)) << read_text(log);

    const int lasting = machine.connections();
    const auto before = read_text(log).size();
    machine.end_each_after(100);
    machine.drop();
    ASSERT_TRUE(wait_until([&] { return machine.connections() >= lasting + 8; }, test_time::slack_ms(30000)));
    const std::string flapping = read_text(log).substr(before);
    EXPECT_LE(std::count(flapping.begin(), flapping.end(), '\n'), 6) << flapping;
    EXPECT_EQ(occurrences(flapping, " link: connecting to " + address + "\n"), 1) << flapping;
    EXPECT_EQ(occurrences(flapping, connected), 0) << flapping;

    machine.end_each_after(0);
    const int flapped = machine.connections();
    ASSERT_TRUE(wait_until([&] { return machine.connections() > flapped && machine.open_connections() == 1; },
                           test_time::slack_ms(10000)));
    const int short_ones = machine.connections() - 1 - lasting;
    ASSERT_TRUE(wait_until([&] { return occurrences(read_text(log), connected) == 2; }, 5000)) << read_text(log);
    const std::string after = read_text(log).substr(before);
    static const std::regex summed(R"( link: (\d+) connections to ([^ ]+) lasted under a second since \d\d:\d\d:\d\d\n)"
                                   R"([^\n]* link: connected to ([^ \n]+)\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(after, m, summed)) << after;
    EXPECT_EQ(std::stoi(m[1]), short_ones) << after;
    EXPECT_EQ(m[2], address);
    EXPECT_EQ(m[3], address);

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(), 0);
    EXPECT_EQ(occurrences(program.output(), "\nSuccessfully connected\n"), machine.connections());
    EXPECT_EQ(occurrences(program.output(), "\nall joined.\n"), machine.connections());
}

// What support reads in the file: the start, each change of the link's state
// once, a changed address; the machine's pings stay on standard output, so 30 s
// of them every 50 ms grow the file by a few lines at most. GET /log shows it.
TEST(Program, TheLogFileTellsSupportItsStoryAndNotTheMachinesPings) {
    TempFolder home;
    WsPeer machine, other;
    auto started = start_linked(home, machine);
    ASSERT_TRUE(started);
    Program& program = *started;
    ASSERT_TRUE(serves_8082());
    ASSERT_TRUE(wait_until([&] { return machine.open_connections() == 1; }, 5000));
    const auto log = log_of(home);
    const std::string address = "127.0.0.1:" + std::to_string(machine.port());
    ASSERT_TRUE(wait_until([&] { return read_text(log).find(" link: connected to " + address + "\n") != std::string::npos; },
                           5000))
        << read_text(log);
    const std::string start = read_text(log);
    EXPECT_NE(start.find(std::string(" pelorin ") + PELORIN_VERSION + " (built "), std::string::npos) << start;
    EXPECT_NE(start.find("; data folder " + home.db().parent_path().string() + "; serving on 0.0.0.0:8082"),
              std::string::npos)
        << start;

    // Pings: answered, each on standard output, none in the file.
    const auto lines_of = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n'); };
    const auto before = lines_of(read_text(log));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int sent = 0;
    while (std::chrono::steady_clock::now() < until) {
        machine.ping("p" + std::to_string(sent++));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(wait_until([&] { return machine.pongs().size() == static_cast<std::size_t>(sent); }, 10000))
        << machine.pongs().size() << " of " << sent;
    program.drain();
    EXPECT_EQ(occurrences(program.output(), "Replying to ping;\n"), sent);
    const std::string after_pings = read_text(log);
    EXPECT_LE(lines_of(after_pings) - before, 3) << after_pings.substr(start.size());
    EXPECT_EQ(after_pings.find("Pong("), std::string::npos);

    // A save: the change of address, and the link's new state, once each.
    const std::string body = "bot_host=127.0.0.1&bot_port=" + std::to_string(other.port());
    const std::string post = "POST /settings HTTP/1.1\r\nHost: localhost:8082\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_EQ(http_raw(8082, post, 30000).status, 303);
    const std::string other_address = "127.0.0.1:" + std::to_string(other.port());
    ASSERT_TRUE(wait_until(
        [&] { return read_text(log).find(" link: connected to " + other_address + "\n") != std::string::npos; }, 5000));
    const std::string saved = read_text(log);
    EXPECT_EQ(occurrences(saved, " machine address: " + address + " \u2192 " + other_address + " (saved from 127.0.0.1)\n"),
              1)
        << saved;
    EXPECT_EQ(occurrences(saved, " link: connected to " + other_address + "\n"), 1) << saved;

    // The file as support reads it in the browser: text, never cached, behind the same doors.
    RawResponse shown = http_raw(8082, http_get_request("/log"));
    EXPECT_EQ(shown.status, 200);
    EXPECT_EQ(shown.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(shown.header("Cache-Control"), "no-cache, no-store, must-revalidate");
    EXPECT_NE(shown.body.find(" machine address: " + address + " \u2192 " + other_address), std::string::npos);
    EXPECT_EQ(http_raw(8082, "GET /log HTTP/1.1\r\nHost: attacker.example\r\n\r\n").status, 403);
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(), 0);
}

// The data folder removed or moved aside while a copy runs (a clean-up tool,
// the operator tidying the profile), and a new one made in its place with the
// machine's address: a second start still finds the running copy, and starts
// no second link or server. Once that copy has ended, a start runs again.
TEST(Program, ASecondStartFindsTheRunningCopyWhoseDataFolderWasRemovedOrMovedAside) {
    for (const bool removed : {true, false}) {
        SCOPED_TRACE(removed ? "removed" : "moved aside");
        TempFolder home;
        WsPeer machine;
        const std::string path = fake_opener(home);
        auto first = start_linked(home, machine, path);
        ASSERT_TRUE(first);
        ASSERT_TRUE(wait_until([&] { return machine.open_connections() == 1; }, 5000));
        ASSERT_TRUE(serves_8082());
        const auto folder = home.db().parent_path();
        if (removed)
            std::filesystem::remove_all(folder);
        else
            std::filesystem::rename(folder, home.path() / "pelorin.old");
        ASSERT_FALSE(std::filesystem::exists(folder));
        ASSERT_TRUE(point_at(home, machine)) << "a new folder, as the form's save would make it";
        {
            Program second(home.path(), {}, path);
            EXPECT_EQ(second.wait_exit(), 0) << "(-1: still running) " << second.output() << second.errors();
            EXPECT_NE(second.output().find("Another copy is running.\nHome ...\n"), std::string::npos)
                << second.output() << second.errors();
            EXPECT_EQ(second.output().find("Waiting on message!"), std::string::npos) << "no server, link or icon";
        }
        EXPECT_EQ(opened_by(home), "http://localhost:8082/\n");
        EXPECT_EQ(machine.connections(), 1) << "one link to the machine";
        EXPECT_EQ(http_raw(8082, http_get_request("/index.html")).status, 200) << "the first copy serves on";
        first->signal(SIGTERM);
        EXPECT_EQ(first->wait_exit(), 0);

        Program third(home.path(), {}, path);
        ASSERT_TRUE(third.wait_for("Waiting on message!\n", 5000)) << third.output() << third.errors();
        EXPECT_EQ(third.output().find("Another copy"), std::string::npos) << third.output();
        third.signal(SIGTERM);
        EXPECT_EQ(third.wait_exit(), 0);
    }
}

// ---- A save that comes in as the program ends ------------------------------

namespace {

// A port on 127.0.0.1 whose connections wait in its queue, never answered:
// once the program has ended, what reached it is there to be counted.
class QueueingPort {
public:
    QueueingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 16), 0);
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
    }
    ~QueueingPort() { ::close(fd_); }
    QueueingPort(const QueueingPort&) = delete;
    QueueingPort& operator=(const QueueingPort&) = delete;
    int port() const { return port_; }
    // The connections that have reached it, taken from its queue now.
    int connections() {
        int n = 0;
        for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++n) ::close(c);
        return n;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// One answer read from `fd`: its head and a body of the length it announces
// (empty when none came within `ms`).
std::string one_answer(int fd, int ms) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (const auto end = got.find("\r\n\r\n"); end != std::string::npos) {
            std::smatch length;
            const std::string head = got.substr(0, end);
            if (std::regex_search(head, length, std::regex("\r\nContent-Length: ([0-9]+)", std::regex::icase)) &&
                got.size() >= end + 4 + std::stoul(length[1]))
                return got;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return {};
        got.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace

// A save sent just before "Exit", whose last byte arrives once the link has
// ended for good: it is refused as the add-on is ending, nothing is stored, and
// no connection to the address it names is tried after "ws_loop joined.".
// Nobody reads the program's standard output, so its end waits the 2 s bound
// for its last lines, and serves meanwhile; its log file tells when the link
// has been joined.
TEST(ProgramEnd, ASaveThatArrivesAfterTheLinkEndedIsRefusedAndStartsNothing) {
    TempFolder home;
    WsPeer machine;
    QueueingPort elsewhere;
    ASSERT_TRUE(point_at(home, machine));
    Program program(home.path(), {}, "/usr/bin:/bin", true);
    log_once_started(home);
    ASSERT_TRUE(wait_until([&] { return machine.open_connections() == 1; }, 5000)) << read_text(log_of(home));

    const std::string body = "bot_host=127.0.0.1&bot_port=" + std::to_string(elsewhere.port());
    const std::string head = "POST /settings HTTP/1.1\r\nHost: localhost:8082\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    const int fd = connect_local(8082);
    ASSERT_GE(fd, 0);
    const std::string all_but_last = head + body.substr(0, body.size() - 1);
    ASSERT_EQ(::send(fd, all_but_last.data(), all_but_last.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(all_but_last.size()));

    program.signal(SIGUSR2);  // "Exit"
    EXPECT_TRUE(wait_until([&] { return read_text(log_of(home)).find(" ws_loop joined.\n") != std::string::npos; },
                           test_time::slack_ms(10000)))
        << read_text(log_of(home));
    ASSERT_EQ(::send(fd, body.data() + body.size() - 1, 1, MSG_NOSIGNAL), 1);
    const std::string answer = one_answer(fd, test_time::slack_ms(2000));
    ::close(fd);
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 503") << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nthe add-on is ending\n")) << answer;

    EXPECT_EQ(program.wait_exit(), 0);
    EXPECT_EQ(elsewhere.connections(), 0) << "the link was started again after the end";
    EXPECT_EQ(machine.tcp_connections(), 1);
    auto stored = SettingsStore(home.db()).current_settings();
    ASSERT_TRUE(stored) << stored.error().text;
    EXPECT_EQ(address_text(stored->settings), "127.0.0.1:" + std::to_string(machine.port())) << "nothing stored";
}
