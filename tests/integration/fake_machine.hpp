#pragma once
// A capturing stand-in for the machine: records the raw bytes of every request
// it receives and answers with scripted raw bytes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeMachine {
public:
    enum class Mode { answer, hang, close_at_once, stream };

    FakeMachine();
    ~FakeMachine();

    std::uint16_t port() const { return port_; }
    // Raw bytes to send back for each request (default: 200 with a small JSON body).
    void answer_with(std::string raw);
    void set_mode(Mode mode);
    // Answers computed from each raw request; replaces answer_with while set.
    void respond(std::function<std::string(const std::string& raw_request)> responder);
    // Mode::stream: sends `head` as it is, then `filler_bytes` of filler made on
    // the fly (so the test process never holds a big answer; in chunks when
    // `head` says chunked), then waits `pause_ms` before closing; the filler's
    // last byte (a chunked answer's last chunk) comes after the pause. The filler is `pattern`
    // repeated, "x" by default; `endless` sends it until the client goes.
    static constexpr std::uint64_t endless = ~std::uint64_t{0};
    void stream_answer(std::string head, std::uint64_t filler_bytes, int pause_ms = 0, std::string pattern = "x");

    // Raw requests seen so far, one entry per connection.
    std::vector<std::string> requests() const;
    int connections() const { return connections_.load(); }
    // Waits until `n` requests were captured or `ms` passed.
    bool wait_for_requests(std::size_t n, int ms) const;

    static std::string http_answer(int status, const std::string& content_type, const std::string& body,
                                   const std::string& extra_headers = "");

private:
    void accept_loop();
    void serve(int fd);
    void stream(int fd);

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string answer_;
    std::function<std::string(const std::string&)> responder_;
    Mode mode_ = Mode::answer;
    std::string stream_head_;
    std::uint64_t stream_bytes_ = 0;
    int stream_pause_ms_ = 0;
    std::string stream_pattern_ = "x";
    std::vector<std::string> requests_;
    std::vector<int> open_fds_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A raw HTTP client for the tests: sends bytes, reads until the server closes
// or one full response (by Content-Length) has arrived.
struct RawResponse {
    int status = 0;
    std::string head;  // status line and headers
    std::string body;
    bool closed = false;  // the server closed the connection after it
    std::string header(const std::string& name) const;  // first value, "" when absent
    int count(const std::string& name) const;
};

RawResponse http_raw(std::uint16_t port, const std::string& raw_request, int timeout_ms = 5000,
                     bool head_request = false);
std::string http_get_request(const std::string& target, const std::string& extra_headers = "");

// Connects and returns the socket (or -1); the caller closes it.
int connect_local(std::uint16_t port);
// A port on which nothing listens (bound and closed again).
std::uint16_t unused_port();
