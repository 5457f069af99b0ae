#include "silent_host.hpp"

#include "ws_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Starts a program (no shell) with its output going to /dev/null; 0 when it could not start.
pid_t spawn_quiet(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : 0;
}

// Runs a program (no shell) and waits for it; true when it exited with 0.
bool run(const std::vector<std::string>& argv) {
    const pid_t pid = spawn_quiet(argv);
    if (pid <= 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a program wrote on standard output (empty when it could not run).
std::string output_of(const std::string& command) {
    std::string text;
    if (FILE* out = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
        ::pclose(out);
    }
    return text;
}

// The namespaces and veth ends of this test are named by a prefix and the pid
// of the run that made them. One whose run is gone (killed before its
// destructors ran) would hold its names and routes: removed before a new one is made.
constexpr const char* ns_prefix = "pelorin-t";
constexpr const char* veth_prefix = "pvh";

bool run_is_gone(const std::string& name, const std::string& prefix) {
    if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size()) return false;
    const std::string digits = name.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
    const long pid = std::stol(digits);
    return pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void remove_stale_hosts() {
    std::istringstream namespaces(output_of("ip netns list 2>/dev/null"));
    for (std::string line; std::getline(namespaces, line);) {
        const std::string ns = line.substr(0, line.find(' '));  // "name (id: 3)"
        if (!run_is_gone(ns, ns_prefix)) continue;
        // Its simulated machine outlives the run that started it; the namespace goes with the last process in it.
        std::istringstream pids(output_of("ip netns pids " + ns + " 2>/dev/null"));
        for (long pid; pids >> pid;) ::kill(static_cast<pid_t>(pid), SIGKILL);
        run({"ip", "netns", "del", ns});
    }
    std::istringstream links(output_of("ip -o link show type veth 2>/dev/null"));
    for (std::string line; std::getline(links, line);) {
        // "12: pvh4711@if11: <...": the name ends at '@' or ':'.
        const auto start = line.find(": ");
        if (start == std::string::npos) continue;
        const std::string name = line.substr(start + 2, line.find_first_of("@:", start + 2) - (start + 2));
        if (run_is_gone(name, veth_prefix)) run({"ip", "link", "del", name});
    }
}

// Something made by a command and removed by another when this object ends,
// on every path out of the test (a failed assertion included).
class Made {
public:
    Made() = default;
    Made(std::vector<std::string> make, std::vector<std::string> remove)
        : made_(run(make)), remove_(std::move(remove)) {}
    Made(Made&& other) noexcept
        : made_(std::exchange(other.made_, false)), remove_(std::move(other.remove_)) {}
    Made& operator=(Made&& other) noexcept {
        if (this != &other) {
            undo();
            made_ = std::exchange(other.made_, false);
            remove_ = std::move(other.remove_);
        }
        return *this;
    }
    ~Made() { undo(); }
    explicit operator bool() const { return made_; }

private:
    void undo() {
        if (made_) run(remove_);
        made_ = false;
    }
    bool made_ = false;
    std::vector<std::string> remove_;
};

// A process of the test's own, killed and reaped when this object ends.
class Child {
public:
    Child() = default;
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(Child&& other) noexcept : pid_(std::exchange(other.pid_, 0)) {}
    Child& operator=(Child&& other) noexcept {
        if (this != &other) {
            end();
            pid_ = std::exchange(other.pid_, 0);
        }
        return *this;
    }
    ~Child() { end(); }
    explicit operator bool() const { return pid_ > 0; }
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
};

// Whether something listens at `address`:`port`, asked within `ms`.
bool answers(const std::string& address, std::uint16_t port, int ms) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    if (!ok && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        ok = ::poll(&p, 1, ms) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace

struct SilentHost::Parts {
    std::string ns, here, there, here_address, here_address6, address;
    // Made in this order and removed in the reverse: the machine, then the pair, then the namespace.
    Made namespace_;
    Made veth;
    Child machine;
    bool ok = false;

    bool in_ns(std::vector<std::string> argv) const {
        argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
        return run(argv);
    }
};

namespace {

std::string dotted(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." + std::to_string(a >> 8 & 255) + "." +
           std::to_string(a & 255);
}

}  // namespace

SilentHost::SilentHost() : parts_(std::make_unique<Parts>()) {
    Parts& p = *parts_;
    const std::string pid = std::to_string(::getpid());
    p.ns = ns_prefix + pid;
    p.here = veth_prefix + pid;
    p.there = "pvp" + pid;
    // 32768 /30 nets; the first stays unused (earlier versions took it for every run).
    const std::uint32_t net =
        (198u << 24 | 18u << 16) + 4u * (1u + static_cast<std::uint32_t>(::getpid()) % 32767u);
    p.here_address = dotted(net + 1);
    p.address = dotted(net + 2);
    remove_stale_hosts();
    p.namespace_ = Made({"ip", "netns", "add", p.ns}, {"ip", "netns", "del", p.ns});
    if (!p.namespace_) return;
    // The pair goes when either end goes; the namespace's end goes with the namespace.
    p.veth = Made({"ip", "link", "add", p.here, "type", "veth", "peer", "name", p.there}, {"ip", "link", "del", p.here});
    p.ok = p.veth && run({"ip", "link", "set", p.there, "netns", p.ns}) &&
           run({"ip", "addr", "add", p.here_address + "/30", "dev", p.here}) && run({"ip", "link", "set", p.here, "up"}) &&
           p.in_ns({"ip", "addr", "add", p.address + "/30", "dev", p.there}) &&
           p.in_ns({"ip", "link", "set", p.there, "up"}) && p.in_ns({"ip", "link", "set", "lo", "up"});
    if (!p.ok) return;
    // fd70:656c::/32 split by the pid, as the IPv4 /30 is; usable at once (no duplicate detection).
    const auto id = static_cast<std::uint32_t>(::getpid());
    char v6[48];
    std::snprintf(v6, sizeof v6, "fd70:656c:%x:%x::1", id >> 16, id & 0xffffu);
    if (run({"ip", "-6", "addr", "add", std::string(v6) + "/64", "dev", p.here, "nodad"})) p.here_address6 = v6;
}

SilentHost::~SilentHost() = default;

bool SilentHost::ok() const { return parts_->ok; }
const std::string& SilentHost::address() const { return parts_->address; }
const std::string& SilentHost::here_address() const { return parts_->here_address; }
const std::string& SilentHost::here_address6() const { return parts_->here_address6; }

std::string exchange_at(const std::string& address, std::uint16_t port, const std::string& raw, int ms) {
    std::string got;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return got;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
        ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(raw.size())) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return got;
}

std::string SilentHost::exchange_from_inside(const std::string& address, std::uint16_t port, const std::string& raw,
                                             int ms) const {
    std::string got;
    // A thread of its own joins the namespace: a network namespace is a
    // thread's, and the sockets it makes stay there.
    std::thread inside([&] {
        const int ns = ::open(("/run/netns/" + parts_->ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0) return;
        const bool joined = ::setns(ns, CLONE_NEWNET) == 0;
        ::close(ns);
        if (joined) got = exchange_at(address, port, raw, ms);
    });
    inside.join();
    return got;
}

int SilentHost::tcp_socket_inside() const {
    int made = -1;
    std::thread inside([&] {
        const int ns = ::open(("/run/netns/" + parts_->ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0) return;
        const bool joined = ::setns(ns, CLONE_NEWNET) == 0;
        ::close(ns);
        if (joined) made = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    });
    inside.join();
    return made;
}

bool SilentHost::start_machine() {
    Parts& p = *parts_;
    // ip netns exec runs node in its own place: the pid is the machine's.
    const pid_t pid = spawn_quiet({"ip", "netns", "exec", p.ns, "node", PELORIN_SOURCE_DIR "/tools/machine-sim/sim.js",
                                   "--host", "0.0.0.0", "--port", "8081"});
    if (pid <= 0) return false;
    p.machine = Child(pid);
    // Listening once its port answers from here.
    return wait_until([&] { return answers(p.address, 8081, 500); }, 10000);
}

void SilentHost::stop_machine() { parts_->machine.end(); }
bool SilentHost::cut() { return parts_->in_ns({"ip", "link", "set", parts_->there, "down"}); }
bool SilentHost::mend() { return parts_->in_ns({"ip", "link", "set", parts_->there, "up"}); }
