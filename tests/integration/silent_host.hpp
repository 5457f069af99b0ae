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
#include <memory>
#include <string>

class SilentHost {
public:
    SilentHost();
    ~SilentHost();
    SilentHost(const SilentHost&) = delete;
    SilentHost& operator=(const SilentHost&) = delete;

    bool ok() const;
    const std::string& address() const;  // the machine's, in the namespace

    bool start_machine();  // the simulated machine on port 8081, listening once it returns true
    void stop_machine();
    bool cut();   // the namespace's end of the pair down: nothing gets through, nothing is closed
    bool mend();

    struct Parts;

private:
    std::unique_ptr<Parts> parts_;
};
