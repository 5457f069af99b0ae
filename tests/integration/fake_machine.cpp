/*
 * Runs a scripted TCP peer on loopback for tests, together with a small raw HTTP client. An
 * acceptor thread gives each connection its own worker, which, unless the mode is to close at
 * once, reads one request, records it, and then answers, hangs or streams. One mutex guards the
 * script and the recorded requests, and a condition variable wakes tests waiting for a request. A
 * worker takes the mode as soon as it starts, so the script has to be set before the client
 * connects. The client functions share no state with the machine.
 */
#include "fake_machine.hpp"

#include "common/text.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

std::uint16_t bound_port(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// The port in the address stays zero, so the kernel picks a free one, which the constructor reads
// back through bound_port.
int listen_local() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 512) != 0)
        throw std::runtime_error("fake machine can't listen");
    return fd;
}

// Whole request: head, then Content-Length bytes of body (chunked is not needed here).
bool request_complete(const std::string& data) {
    auto end = data.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    std::string head = to_lower(data.substr(0, end));
    // The leading newline ties the match to the start of a header line. It and "content-length:"
    // make 16 characters, hence cl + 16 below; stoul skips the space before the number.
    auto cl = head.find("\ncontent-length:");
    std::size_t length = 0;
    if (cl != std::string::npos) length = std::stoul(head.substr(cl + 16));
    // With the blank line at offset 100 and a length of 2, 106 bytes are needed. Without a
    // Content-Length the request is complete once its head is.
    return data.size() >= end + 4 + length;
}

}  // namespace

// Each line in extra_headers must bring its own CRLF, because the next header follows it directly.
std::string FakeMachine::http_answer(int status, const std::string& content_type, const std::string& body,
                                     const std::string& extra_headers) {
    return "HTTP/1.1 " + std::to_string(status) + " Whatever\r\nContent-Type: " + content_type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra_headers + "Connection: close\r\n\r\n" +
           body;
}

FakeMachine::FakeMachine() {
    answer_ = http_answer(200, "application/json", R"({"payload":{}})");
    listen_fd_ = listen_local();
    port_ = bound_port(listen_fd_);
    // Started last, since the thread uses listen_fd_ at once. The socket already listens, so a
    // client may connect as soon as the constructor returns.
    acceptor_ = std::thread([this] { accept_loop(); });
}

FakeMachine::~FakeMachine() {
    // Set before the listening socket is shut down, so that the failing accept ends accept_loop
    // instead of being retried.
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    {
        std::lock_guard lock(mutex_);
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    // The acceptor is joined first because it appends to workers_, which must not grow while it is
    // walked.
    acceptor_.join();
    for (auto& t : workers_) t.join();
}

void FakeMachine::answer_with(std::string raw) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(raw);
}

void FakeMachine::respond(std::function<std::string(const std::string&)> responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

void FakeMachine::stream_answer(std::string head, std::uint64_t filler_bytes, int pause_ms, std::string pattern) {
    std::lock_guard lock(mutex_);
    stream_head_ = std::move(head);
    stream_bytes_ = filler_bytes;
    stream_pause_ms_ = pause_ms;
    // An empty pattern would keep the fill loop in stream() running for ever, as the piece would
    // never grow.
    stream_pattern_ = pattern.empty() ? "x" : std::move(pattern);
    mode_ = Mode::stream;
}

void FakeMachine::set_mode(Mode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
}

std::vector<std::string> FakeMachine::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// The count runs from construction and is never reset, so a test that reuses a machine waits for
// requests().size() + 1. Returns false when the time runs out first.
bool FakeMachine::wait_for_requests(std::size_t n, int ms) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return requests_.size() >= n; });
}

void FakeMachine::accept_loop() {
    while (!stopping_) {
        int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        ++connections_;
        std::lock_guard lock(mutex_);
        open_fds_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void FakeMachine::serve(int fd) {
    Mode mode;
    {
        std::lock_guard lock(mutex_);
        mode = mode_;
    }
    if (mode == Mode::close_at_once) {
        ::close(fd);
        return;
    }
    std::string data;
    char buf[65536];
    while (!request_complete(data)) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    std::string answer;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(data);
        // The responder runs with mutex_ held: it must not call requests(), set_mode() or another
        // method that locks it, or the worker deadlocks. An empty responder falls back to answer_.
        answer = responder_ ? responder_(data) : answer_;
        changed_.notify_all();
    }
    if (mode == Mode::stream) {
        stream(fd);
    } else if (mode == Mode::hang) {
        // Hold the connection until the client gives up or the machine is destroyed.
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
    } else {
        std::size_t sent = 0;
        while (sent < answer.size()) {
            ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        // Only the sending side is closed so far. Reading until the client closes keeps unread
        // input from turning the close into a reset, which could cost the client the end of the
        // answer.
        while (::recv(fd, buf, sizeof buf, 0) > 0) {
        }
    }
    ::close(fd);
}

namespace {

bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

void FakeMachine::stream(int fd) {
    std::string head;
    std::uint64_t left;
    int pause_ms;
    std::string piece;
    {
        std::lock_guard lock(mutex_);
        head = stream_head_;
        left = stream_bytes_;
        pause_ms = stream_pause_ms_;
        // Whole copies of the pattern, about 64 KiB of them.
        while (piece.size() + stream_pattern_.size() <= 65536) piece += stream_pattern_;
        // A pattern longer than 65536 bytes never enters the loop above and is sent as one piece.
        // A 25-byte pattern gives 2621 copies, 65525 bytes, so consecutive pieces join without a
        // broken copy.
        if (piece.empty()) piece = stream_pattern_;
    }
    const bool chunked = to_lower(head).find("transfer-encoding: chunked") != std::string::npos;
    bool ok = send_all(fd, head.data(), head.size());
    // With a pause, the answer's last byte (or last chunk) waits until after it.
    const bool hold_last = pause_ms > 0 && !chunked && left > 0 && left != endless;
    // With 2 filler bytes and a pause, one byte goes out now and the other after the wait.
    if (hold_last) --left;
    while (ok && left > 0 && !stopping_) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
        if (chunked) {
            char size_line[32];
            // The size is in hexadecimal: a full piece of 65536 bytes is announced as 10000.
            int len = std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
            ok = send_all(fd, size_line, static_cast<std::size_t>(len));
        }
        ok = ok && send_all(fd, piece.data(), n);
        if (chunked) ok = ok && send_all(fd, "\r\n", 2);
        left -= n;
    }
    // The client may give up (and close) before the pause is over.
    pollfd p{fd, POLLIN, 0};
    char buf[4096];
    bool client_left = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(pause_ms);
    while (!stopping_) {
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // Each poll lasts at most 100 ms, so that the destructor is not held up by a long pause.
        // Without a pause the loop ends here at once.
        if (wait.count() <= 0 || ::poll(&p, 1, static_cast<int>(std::min<long long>(wait.count(), 100))) < 0) break;
        if ((p.revents & POLLIN) && ::recv(fd, buf, sizeof buf, 0) <= 0) {
            client_left = true;
            break;
        }
    }
    if (ok && hold_last && !client_left) send_all(fd, piece.data(), 1);
    // The zero-length chunk marks a complete body, so it is sent only when all the filler went
    // out.
    if (ok && chunked && left == 0 && !client_left) send_all(fd, "0\r\n\r\n", 5);
}

int connect_local(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The port stays bound, never listening, for the rest of the test process: a
// port given back was taken by a server of a test running beside this one,
// which then answered. Without SO_REUSEADDR nobody else can bind it, and a
// connection to it is refused.
std::uint16_t unused_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("unused_port: can't bind");
    static std::mutex mutex;
    static std::vector<int> held;
    std::lock_guard lock(mutex);
    held.push_back(fd);
    return bound_port(fd);
}

// The Host header is fixed and does not follow the port connected to. Lines in extra_headers must
// end in CRLF, since the final CRLF here closes the head.
std::string http_get_request(const std::string& target, const std::string& extra_headers) {
    return "GET " + target + " HTTP/1.1\r\nHost: localhost:8082\r\n" + extra_headers + "\r\n";
}

std::string RawResponse::header(const std::string& name) const {
    std::string lower = to_lower(head);
    auto at = lower.find("\r\n" + to_lower(name) + ":");
    if (at == std::string::npos) return "";
    // Skips the CRLF, the name and the colon. The offset comes from the lowercased copy but is
    // used in head, so both must have the same length.
    auto start = at + 3 + name.size();
    auto end = head.find("\r\n", start);
    std::string value = head.substr(start, end - start);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
}

int RawResponse::count(const std::string& name) const {
    std::string lower = to_lower(head);
    int n = 0;
    for (auto at = lower.find("\r\n" + to_lower(name) + ":"); at != std::string::npos;
         at = lower.find("\r\n" + to_lower(name) + ":", at + 1))
        ++n;
    return n;
}

// Status stays 0 when the connection fails or no full head arrives. On a time-out, whatever came
// is still returned, with closed left false.
RawResponse http_raw(std::uint16_t port, const std::string& raw_request, int timeout_ms, bool head_request) {
    RawResponse out;
    int fd = connect_local(port);
    if (fd < 0) return out;
    ::send(fd, raw_request.data(), raw_request.size(), MSG_NOSIGNAL);
    std::string data;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char buf[65536];
    for (;;) {
        auto end = data.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::string lower = to_lower(data.substr(0, end));
            auto cl = lower.find("\ncontent-length:");
            std::size_t length = cl == std::string::npos ? 0 : std::stoul(lower.substr(cl + 16));
            if (head_request) length = 0;
            // An answer without Content-Length is read until the server closes or time runs out,
            // so a chunked body keeps its chunk framing.
            if (data.size() >= end + 4 + length && cl != std::string::npos) break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            out.closed = true;
            break;
        }
        data.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto end = data.find("\r\n\r\n");
    if (end == std::string::npos) return out;
    // Keeps the last header's CRLF, which header() looks for as the end of the value.
    out.head = data.substr(0, end + 2);
    out.body = data.substr(end + 4);
    if (out.head.rfind("HTTP/1.1 ", 0) == 0) out.status = std::stoi(out.head.substr(9, 3));
    return out;
}
