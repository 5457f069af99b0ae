#pragma once
// A host of the test's own: a network namespace joined to this one by a veth
// pair, with the simulated machine listening in it. Its link can be cut (the
// machine silent, nothing closed). Needs root.
//
// Names and the /30 net come from this run's pid (a /30 of 198.18.0.0/15, the
// block set aside for network tests), so runs side by side don't meet; those
// left by an earlier run that was killed before its destructors ran are
// removed first. Everything made is removed when the object ends, on every
// path out of a test (a failed assertion included).
#include <cstdint>
#include <memory>
#include <string>

class SilentHost {
public:
    SilentHost();
    ~SilentHost();
    SilentHost(const SilentHost&) = delete;
    SilentHost& operator=(const SilentHost&) = delete;

    bool ok() const;
    const std::string& address() const;       // the machine's, in the namespace
    const std::string& here_address() const;  // this side's end of the pair: an interface address of this PC
    // An IPv6 address (a unique local one, from this run's pid) on the same end;
    // empty when it could not be given. It goes with the pair.
    const std::string& here_address6() const;

    // Sends `raw` from inside the namespace (another PC on the LAN, as this
    // PC sees it) to `address`:`port`, and reads until the peer closes or
    // `ms` pass. Empty when no connection could be made.
    std::string exchange_from_inside(const std::string& address, std::uint16_t port, const std::string& raw,
                                     int ms = 5000) const;

    // A TCP socket (IPv4, not yet connected) made inside the namespace, for
    // connections of another PC's that stay open; -1 when none could be made.
    // The caller owns it.
    int tcp_socket_inside() const;

    bool start_machine();  // the simulated machine on port 8081, listening once it returns true
    void stop_machine();
    bool cut();   // the namespace's end of the pair down: nothing gets through, nothing is closed
    bool mend();

    struct Parts;

private:
    std::unique_ptr<Parts> parts_;
};

// Sends `raw` to `address`:`port` from this namespace and reads until the peer
// closes or `ms` pass. Empty when no connection could be made.
std::string exchange_at(const std::string& address, std::uint16_t port, const std::string& raw, int ms = 5000);
