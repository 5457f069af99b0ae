#pragma once
// The test programs that open connections run in a network namespace of their
// own, entered before main (own_network.cpp): loopback, the veth pairs that
// SilentHost joins to namespaces of the test's own, and no route to anywhere
// else. Whatever address a test or the code under test aims at, a connection
// can't leave this PC: the kernel refuses it at once.
#include <string>

namespace test_net {

// Empty when this process runs in a network namespace of its own; else why not.
const std::string& own_namespace_failure();

// Empty when a name looked up in this process can't be asked of anything
// beyond this PC: the namespace is its own, and the system looks names up in
// the process itself (hosts file, DNS) rather than through a daemon that lives
// outside the namespace (nscd, systemd-resolved, avahi...); else why not.
std::string lookups_can_leave();

}  // namespace test_net
