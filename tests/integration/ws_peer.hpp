#pragma once
// A scripted stand-in for the machine's WebSocket side: accepts connections on
// a loopback port, sends what a test asks for and records what it receives.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class WsPeer {
public:
    struct Options {
        bool echo_subprotocol = true;
        bool accept_handshake = true;  // false: take the TCP connection, never answer
        bool answer_close = true;      // false: never answer our close frame
        // Not empty: answers the opening handshake with these bytes instead,
        // and keeps the connection open until the other side closes it.
        std::string raw_answer = {};
        // Not empty: the subprotocol named in the answer, in place of the one offered.
        std::string other_subprotocol = {};
        // true: after the handshake, sends pings one after another for as long as
        // they can be written and never reads (so never answers a close either);
        // its receive buffer is made small, so the pongs back up soon.
        bool flood_pings = false;
    };
    explicit WsPeer(Options options);
    WsPeer() : WsPeer(Options{}) {}
    ~WsPeer();

    std::uint16_t port() const;

    // Actions on every open connection.
    void ping(const std::string& payload);
    void send_text(const std::string& text);
    // One text message of `bytes` filler bytes, written piece by piece so that
    // the peer never holds it whole.
    void send_large_text(std::uint64_t bytes);
    void close();  // a clean close from the machine's side
    void drop();   // TCP gone, no close frame
    // From now on each new connection ends `ms` after its handshake (a machine
    // that takes the link and drops it, again and again): with a close frame,
    // or `cleanly` false, TCP gone. 0: new connections stay.
    void end_each_after(int ms, bool cleanly = false);

    // What was seen, across all connections so far.
    int connections() const;       // handshakes completed
    int open_connections() const;
    int tcp_connections() const;    // accepted sockets, handshake or not
    std::vector<std::string> pongs() const;
    std::vector<int> close_codes() const;  // code of each close frame received (0: none given)
    // Bytes that wait, unread, on the connections that never read (answer_close
    // false): there the other side's close frame shows as it arrives.
    std::size_t unread_bytes() const;
    // Flooding: whether a ping of an open connection has waited at least `ms`
    // to be written, that is, whether the other side has stopped reading.
    bool flood_stalled(int ms) const;

    // Polls `check` until true or `ms` passed.
    template <class F>
    static bool eventually(F check, int ms);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

bool wait_until(const std::function<bool()>& check, int ms);

template <class F>
bool WsPeer::eventually(F check, int ms) {
    return wait_until(check, ms);
}
