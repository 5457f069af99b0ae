/*
 * Joins scheme, host, port and path into a URL with machine_url and reads the result back with
 * parse_machine_url. The joining is plain text and checks nothing, so the refusals all belong to
 * the parser. It is handed the scheme it must find and returns host, port and target, or an error.
 * The last test feeds it authorities that a lenient reader would accept in part.
 */
#include "machine/http/target_url.hpp"

#include <gtest/gtest.h>

TEST(MachineUrl, IsTheConcatenationOfItsParts) {
    EXPECT_EQ(machine_url("http", "localhost", 8081, "/api/v3/json/query/machine_info?callback=f&_=1"),
              "http://localhost:8081/api/v3/json/query/machine_info?callback=f&_=1");
    // Port 0 and an empty path are written as they are. No slash is added here; the parser
    // supplies it.
    EXPECT_EQ(machine_url("ws", "10.0.0.5", 0, ""), "ws://10.0.0.5:0");
}

TEST(MachineUrl, ParsesOrRefuses) {
    struct Case {
        const char* host;
        const char* uri;
        bool ok;
        const char* host_header;
        const char* target;
    };
    // An accepted target comes back byte for byte: "%20" stays encoded, "/api/a/../b" is not
    // shortened and "{raw|chars}" is not escaped. IPv6 needs its brackets, since the colons in a
    // bare "::1" can't be told from the one before the port.
    const Case cases[] = {
        {"localhost", "/api/x?a=1&b=%20", true, "localhost:8081", "/api/x?a=1&b=%20"},
        {"10.0.0.5", "/api/a/../b", true, "10.0.0.5:8081", "/api/a/../b"},
        {"[::1]", "/api/x", true, "[::1]:8081", "/api/x"},
        {"Machine-1.lan", "/x?q={raw|chars}", true, "Machine-1.lan:8081", "/x?q={raw|chars}"},
        {"", "/api/x", true, "", ""},  // placeholder replaced below
        {"bad host", "/api/x", false, "", ""},
        {"::1", "/api/x", false, "", ""},
        {"user@host", "/api/x", false, "", ""},
        {"host/path", "/api/x", false, "", ""},
        {"a:b", "/api/x", false, "", ""},
    };
    for (const auto& c : cases) {
        if (std::string(c.host).empty()) {
            EXPECT_FALSE(parse_machine_url(machine_url("http", "", 8081, c.uri), "http")) << "empty host";
            continue;
        }
        auto t = parse_machine_url(machine_url("http", c.host, 8081, c.uri), "http");
        // ASSERT stops the test here, because the lines below read through t.
        ASSERT_EQ(t.has_value(), c.ok) << c.host;
        if (!c.ok) continue;
        EXPECT_EQ(t->port, 8081);
        EXPECT_EQ(t->target, c.target) << c.host;
        EXPECT_EQ(t->host_header(), c.host_header);
    }
    EXPECT_FALSE(parse_machine_url("ws://h:1", "http"));
    auto ws = parse_machine_url(machine_url("ws", "h", 1, ""), "ws");
    ASSERT_TRUE(ws);
    EXPECT_EQ(ws->target, "/");
}

// Found by fuzz/target_url_fuzz.cpp (inputs in fuzz/regressions/target_url/):
// Boost.URL 1.81 alone took a port followed by more text, wrapped ports past
// 65535 and read names that start like an IPv4 address as that address.
TEST(MachineUrl, AuthorityIsReadWhole) {
    // A stored host with a port of its own: "h:1:8081" is no authority.
    EXPECT_FALSE(parse_machine_url(machine_url("http", "h:1", 8081, "/api/x"), "http"));
    EXPECT_FALSE(parse_machine_url(machine_url("ws", "[::1]:1", 8081, ""), "ws"));
    EXPECT_FALSE(parse_machine_url("http://h:1x/", "http"));
    // Cut to 16 bits, 99999 would become 34463 and 65536 would become 0, so a wrapped port could
    // pass for a real one.
    EXPECT_FALSE(parse_machine_url("http://h:99999/x", "http"));
    EXPECT_FALSE(parse_machine_url("http://h:65536/x", "http"));
    // Decoded names that would break the Host header line.
    for (const char* bad : {"http://a%0D%0AX-Injected:1:8081/x", "http://a%0Ab:8081/x", "http://a%20b:8081/x", "http://a%7Fb:8081/"})
        EXPECT_FALSE(parse_machine_url(bad, "http")) << bad;
    // The port is judged by its value and not by its digits: six digits with leading zeros still
    // give 8081.
    auto zeros = parse_machine_url("http://h:008081/x", "http");
    ASSERT_TRUE(zeros);
    EXPECT_EQ(zeros->port, 8081);

    // Each name begins with digits and dots, yet must come back whole, with the final period of
    // "9.0.0.5." kept.
    for (const char* name : {"10.0.0.5.nip.io", "9.0.0.5.", "1.2.3.4.5", "01.org"}) {
        auto t = parse_machine_url(machine_url("http", name, 8081, "/api/x"), "http");
        ASSERT_TRUE(t) << name << ": " << t.error().text;
        EXPECT_EQ(t->host, name);
        EXPECT_EQ(t->port, 8081);
        EXPECT_EQ(t->target, "/api/x");
    }
    EXPECT_FALSE(parse_machine_url(machine_url("http", "1.2.3.4:5", 6, "/"), "http"));
    auto v4 = parse_machine_url(machine_url("http", "10.0.0.5", 8081, "/"), "http");
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->host, "10.0.0.5");
}
