// The one answer to "does a connection to this address stay on this PC", which
// the request guard, the settings form, the log page, the push channel's seats
// and the client's own-address refusal all ask.
#include "platform/network.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

platform::Address address(const char* text) { return boost::asio::ip::make_address(text); }

}  // namespace

TEST(ThisPc, LoopbackUnspecifiedAndOwnInEitherFamily) {
    // 192.168.1.50 and fd00::2 are this PC's; ::ffff:10.1.1.1 is the local
    // address of a dual-stack socket's IPv4 connection.
    const std::vector<platform::Address> own = {address("192.168.1.50"), address("fd00::2"), address("::ffff:10.1.1.1")};
    struct Case {
        const char* address;
        bool with_own;  // with the list above
        bool alone;     // with no list
    };
    const Case cases[] = {
        {"127.0.0.1", true, true},
        {"127.9.9.9", true, true},
        {"127.255.255.255", true, true},
        {"::1", true, true},
        {"::ffff:127.0.0.1", true, true},
        {"::ffff:127.8.9.10", true, true},
        {"0.0.0.0", true, true},
        {"::", true, true},
        {"::ffff:0.0.0.0", true, true},
        {"192.168.1.50", true, false},
        {"::ffff:192.168.1.50", true, false},
        {"fd00::2", true, false},
        {"10.1.1.1", true, false},
        {"::ffff:10.1.1.1", true, false},
        {"192.168.1.51", false, false},
        {"::ffff:192.168.1.51", false, false},
        {"fd00::3", false, false},
        {"fd00::2:0", false, false},
        {"128.0.0.1", false, false},
        {"126.255.255.255", false, false},
        {"::2", false, false},
        {"::ffff:253.0.0.2", false, false},
        // IPv4-compatible ::a.b.c.d is IPv6 here; only a host name's reading
        // takes it for IPv4 (names_this_pc).
        {"::127.0.0.1", false, false},
        {"::192.168.1.50", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::is_this_pc(address(c.address), own), c.with_own) << c.address;
        EXPECT_EQ(platform::is_this_pc(address(c.address), {}), c.alone) << c.address << ", no list";
    }
}

// A connection's local address is compared as it is, zone and all: the same
// link-local address on another interface is another place.
TEST(ThisPc, AZonedAddressIsOnlyItsOwnZone) {
    auto zoned = [](unsigned long zone) {
        auto v6 = boost::asio::ip::make_address_v6("fe80::1");
        v6.scope_id(zone);
        return platform::Address(v6);
    };
    const platform::Address own[] = {zoned(2)};
    EXPECT_TRUE(platform::is_this_pc(zoned(2), own));
    EXPECT_FALSE(platform::is_this_pc(zoned(3), own));
    EXPECT_FALSE(platform::is_this_pc(address("fe80::1"), own));
}

// What the resolver gives is what it resolved, once, without a zone; a
// bracketed IPv6 literal is read inside its brackets; IPv4 inside IPv6 stays
// as it was written (the machine's own addresses are matched as given).
TEST(ThisPc, ResolvedLiteralsComeBackAsTheirAddresses) {
    struct Case {
        const char* host;
        std::vector<platform::Address> addresses;
    };
    const Case cases[] = {
        {"127.0.0.1", {address("127.0.0.1")}},
        {"192.0.2.7", {address("192.0.2.7")}},
        {"[::1]", {address("::1")}},
        {"[fd00::2]", {address("fd00::2")}},
        {"[::ffff:10.0.0.5]", {address("::ffff:10.0.0.5")}},
        {"", {}},
        {"[]", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::resolve_addresses(c.host), c.addresses) << c.host;
}

// This PC's interfaces are listed without zones, so that an address read from
// text (which has none) matches its interface; loopback is among them.
TEST(ThisPc, OwnAddressesHaveNoZoneAndHoldLoopback) {
    const auto own = platform::own_addresses();
    ASSERT_FALSE(own.empty()) << "the system gave no interface addresses";
    EXPECT_NE(std::find(own.begin(), own.end(), address("127.0.0.1")), own.end());
    for (const auto& at : own) {
        if (at.is_v6()) {
            EXPECT_EQ(at.to_v6().scope_id(), 0u) << at.to_string();
        }
    }
}
