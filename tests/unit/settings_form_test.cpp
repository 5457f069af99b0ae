/*
 * Checks the settings form from the posted body to the page shown again after a refusal. A body is
 * read into either settings or a status with a reason and the typed values, and that reason is
 * then rendered in English or Chinese and escaped into HTML. Between these, the tests pin down
 * which spellings of a host mean this PC, which peers may change the machine's address, and which
 * client address is taken from a header.
 */
#include "http/request_guard.hpp"
#include "web/settings_page.hpp"

#include <gtest/gtest.h>

namespace {
// Passed by address, since read_settings_form takes a null pointer for a request without a content
// type.
const std::string form_type = "application/x-www-form-urlencoded";
// make_address throws on text that is no address, so a mistyped literal ends the test that uses
// it.
platform::Address address(const char* text) { return boost::asio::ip::make_address(text); }
}

TEST(SettingsForm, AcceptedAndRefusedBodies) {
    struct Case {
        std::string body;
        int status;  // 0: accepted
        std::string host;
        int port;
    };
    // The host is decoded ("+" is a space, %2D a "-"), but the port is checked as it was sent:
    // "+65535" passes and "%2B65535" does not. Empty pieces between "&" are skipped, _method is
    // let through and other unknown names are refused. The status tells the kinds of failure
    // apart: 400 for a second "=" in a field, 500 for raw bytes that are not UTF-8, and 422 for a
    // bad value, including %ff, which turns into bad UTF-8 only when decoded.
    const Case cases[] = {
        {"bot_host=10.0.0.5&bot_port=8081", 0, "10.0.0.5", 8081},
        {"bot_port=1&bot_host=h", 0, "h", 1},
        {"bot_host=x&bot_port=0", 422, "", 0},  // nothing listens on port 0
        {"bot_host=x&bot_port=00", 422, "", 0},
        {"bot_host=a+b%20c%22&bot_port=%2B65535", 422, "", 0},  // the port is not decoded
        {"bot_host=a%2Db%22c&bot_port=+65535", 0, "a-b\"c", 65535},
        {"bot_host=x&bot_port=1&_method=post", 0, "x", 1},
        {"bot_host=first&bot_host=last&bot_port=2&bot_port=3", 0, "last", 3},
        {"bot_host=x&bot_port=bad&bot_port=7", 0, "x", 7},  // only the last value counts
        {"&&bot_host=x&&bot_port=9&", 0, "x", 9},
        {"bot_host=%E8%BF%9B&bot_port=1", 0, "\xe8\xbf\x9b", 1},
        {"bot_host=x&bot_port=65536", 422, "", 0},
        {"bot_host=x&bot_port=-1", 422, "", 0},
        {"bot_host=x&bot_port=80a", 422, "", 0},
        {"bot_host=x&bot_port=", 422, "", 0},
        {"bot_host=x&bot_port", 422, "", 0},
        {"bot_host=x&bot_port=++1", 422, "", 0},
        {"bot_host=x&bot_port= 1", 422, "", 0},
        {"bot_host=x", 422, "", 0},
        {"bot_port=1", 422, "", 0},
        {"bot_host=x&bot_port=1&bot_name=x", 422, "", 0},
        {"bot_host=%ff&bot_port=1", 422, "", 0},
        {"bot_host=a=b&bot_port=1", 400, "", 0},
        {"bot_host=x&bot_port=1=2", 400, "", 0},
        {"bot_host=x&bot_port=1&\xff", 500, "", 0},
        {"bot_host=e&bot_port=6&=x", 422, "", 0},  // a field without a name is still a field
        // Only a host: nothing that would add a path, query, fragment or user to the machine's URL.
        {"bot_host=127.0.0.1%3A8081%2Finternal%2Fadmin%3Fx%3D&bot_port=1", 422, "", 0},
        {"bot_host=h%3Fx&bot_port=1", 422, "", 0},
        {"bot_host=h%23x&bot_port=1", 422, "", 0},
        {"bot_host=user%40h&bot_port=1", 422, "", 0},
        {"bot_host=h%5Cx&bot_port=1", 422, "", 0},
        {"bot_host=a+b&bot_port=1", 422, "", 0},
        {"bot_host=a%09b&bot_port=1", 422, "", 0},
        {"bot_host=h%0D%0AX-Evil%3A+1&bot_port=1", 422, "", 0},
        {"bot_host=h%7F&bot_port=1", 422, "", 0},
        {"bot_host=%5B%3A%3A1%5D&bot_port=8081", 0, "[::1]", 8081},
        {"bot_host=%5Bfe80%3A%3A1%25eth0%5D&bot_port=8081", 0, "[fe80::1%eth0]", 8081},
        {"bot_host=%3A%3A1&bot_port=8081", 422, "", 0},  // brackets needed
        {"bot_host=h%3A8081&bot_port=8081", 422, "", 0},  // a port in the host
        {"bot_host=machine-7.local&bot_port=8081", 0, "machine-7.local", 8081},
    };
    for (const auto& c : cases) {
        auto out = read_settings_form(&form_type, c.body);
        EXPECT_EQ(out.status, c.status) << c.body << " (" << out.problem << ")";
        // Guards the dereference; if an expected result is missing, the check after this block
        // reports it.
        if (c.status == 0 && out.settings) {
            EXPECT_EQ(out.settings->bot_host, c.host) << c.body;
            EXPECT_EQ(out.settings->bot_port, c.port) << c.body;
        }
        EXPECT_EQ(out.settings.has_value(), c.status == 0) << c.body;
    }
}

TEST(SettingsForm, OnlyURLEncodedFormsAreRead) {
    const std::string body = "bot_host=x&bot_port=1";
    for (const std::string type : {"application/json", "multipart/form-data; boundary=x", "text/plain"})
        EXPECT_EQ(read_settings_form(&type, body).status, 404) << type;
    EXPECT_EQ(read_settings_form(nullptr, body).status, 404);
    // The type is compared without regard to case, and its parameters are ignored.
    const std::string with_charset = "Application/X-WWW-Form-Urlencoded; charset=UTF-8";
    EXPECT_EQ(read_settings_form(&with_charset, body).status, 0);
}

TEST(SettingsForm, OnlyTheFirst32KiBAreRead) {
    std::string body = "bot_host=x&bot_port=1&_method=";
    // Pads the body to exactly the limit, so "&bot_name=ignored" begins at the first byte past it.
    // If that were read, the unknown field would give 422 instead of 0.
    body += std::string(settings_form_limit - body.size(), 'a');
    std::string beyond = body + "&bot_name=ignored";
    EXPECT_EQ(read_settings_form(&form_type, beyond).status, 0);
    // The text before the padding is 20 bytes, so with limit - 21 more the character starts on the
    // last byte read: for 32768, 20 + 32747 = 32767. Only one of its three bytes gets in, and the
    // broken UTF-8 gives 500 before the host's length matters.
    std::string cut_in_character = std::string("bot_port=1&bot_host=") + std::string(settings_form_limit - 21, 'a') + "\xe8\xbf\x9b";
    EXPECT_EQ(read_settings_form(&form_type, cut_in_character).status, 500);
}

TEST(SettingsPage, TextAndEscaping) {
    // The host appears twice, as text and inside an attribute, and must be escaped in both. The
    // apostrophe stays as it is, because the attributes are in double quotes.
    const std::string page = settings_page_html(Settings{"a\"b<c>&'", 8081}, "2020-11-10T12:25:02.990350+08:00");
    EXPECT_EQ(page,
              "<h1>settings</h1><div>built at: 2020-11-10T12:25:02.990350+08:00</div><div>using: "
              "a&quot;b&lt;c&gt;&amp;':8081</div><hr></hr><form action=\"/settings\" method=\"post\">"
              "<div align=\"right\" style=\" margin-right:1em; margin-bottom: 6px; display: inline-block;width:100px; \">"
              "<span>bot_host</span></div><input type=\"input\" name=\"bot_host\" value=\"a&quot;b&lt;c&gt;&amp;'\"><br>"
              "<div align=\"right\" style=\" margin-right:1em; margin-bottom: 6px; display: inline-block;width:100px; \">"
              "<span>bot_port</span></div><input type=\"input\" name=\"bot_port\" value=\"8081\"><br>"
              "<input type=\"submit\" value=\"Submit\"></form>");
}

TEST(SettingsPage, ClientAddress) {
    struct Case {
        const char* header;  // nullptr: absent
        const char* expected;
    };
    // The header counts only if its whole text is one address; a name, a list or an empty value
    // falls back to the second argument. An accepted address is written in its canonical form, so
    // the long IPv6 spelling comes back as 2001:db8::1.
    const Case cases[] = {
        {nullptr, "127.0.0.1"},
        {"203.0.113.7", "203.0.113.7"},
        {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
        {"::1", "::1"},
        {"machine.example", "127.0.0.1"},
        {"203.0.113.7, 10.0.0.1", "127.0.0.1"},
        {"", "127.0.0.1"},
    };
    for (const auto& c : cases) {
        std::string header = c.header ? c.header : "";
        EXPECT_EQ(client_ip(c.header ? &header : nullptr, "127.0.0.1"), c.expected) << (c.header ? c.header : "none");
    }
}

// The machine's address must not lead back to this add-on in any spelling the
// system's resolver takes; the form's check reads addresses as it does.
TEST(OwnAddress, IPv4IsReadAsTheResolverReadsIt) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> address;
    };
    // One to four parts are taken, each decimal, octal after a leading 0 or hexadecimal after 0x,
    // and the last part fills all the bytes that are left. So 127.1 is 127 << 24 plus 1, or
    // 0x7f000001, and 2130706433 is the same number as a single part. In 1.2.65536 the last part
    // has two bytes to fill, which end at 65535, so it is refused. A bare "0x" reads as 0.
    const Case cases[] = {
        {"127.0.0.1", 0x7f000001},  {"127.1", 0x7f000001},       {"127.0.1", 0x7f000001},
        {"2130706433", 0x7f000001}, {"0x7f000001", 0x7f000001},  {"0X7F.1", 0x7f000001},
        {"0177.0.0.1", 0x7f000001}, {"0", 0},                    {"0x", 0},
        {"10.0.0.5", 0x0a000005},   {"255.255.255.255", 0xffffffff},
        {"08.0.0.1", std::nullopt},  // not octal
        {"256.0.0.1", std::nullopt}, {"1.2.3.256", std::nullopt}, {"1.2.65536", std::nullopt},
        {"4294967296", std::nullopt}, {"1.2.3.4.5", std::nullopt}, {"1..2", std::nullopt},
        {"1.2.3.", std::nullopt},    {".1", std::nullopt},         {"", std::nullopt},
        {"localhost", std::nullopt}, {"1e3", std::nullopt},        {"0x1g", std::nullopt},
        {"127.0.0.1 ", std::nullopt}, {"-1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(resolver_ipv4(c.text), c.address) << c.text;
}

TEST(OwnAddress, EverySpellingOfThisPcIsItsOwn) {
    const std::vector<std::string> names = {"bench-7", "bench-7.lab.example"};
    const std::vector<platform::Address> addresses = {address("192.168.1.50"), address("fd00::2")};
    for (const char* own : {"127.0.0.1", "127.1", "2130706433", "0x7f000001", "0177.0.0.1", "0", "0.0.0.0",
                            "127.8.9.10", "192.168.1.50", "3232235826", "0300.0250.1.062", "[::1]", "[::]",
                            "[::ffff:127.0.0.1]", "[::ffff:192.168.1.50]", "[fd00::2]", "localhost", "LOCALHOST.",
                            "bench-7", "Bench-7.Lab.Example", "127.0.0.1.", "0.0.0.0.", "[::127.0.0.1]",
                            "[::192.168.1.50]", "localhost.localdomain", "ip6-localhost", "ip6-loopback",
                            "app.localhost"})
        EXPECT_TRUE(names_this_pc(own, names, addresses)) << own;
    // Near misses: a name must match as a whole, so neither "bench-77" nor "notlocalhost" counts,
    // and an embedded IPv4 address counts only if it is this PC's.
    for (const char* other : {"192.168.1.51", "10.0.0.5", "[fd00::3]", "[::ffff:10.0.0.5]", "machine", "bench-77",
                              "128.0.0.1", "1.127.0.0", "localhost.example", "notlocalhost", "[::10.0.0.5]"})
        EXPECT_FALSE(names_this_pc(other, names, addresses)) << other;
}

// Only this PC, or the machine itself, may change the machine's address; a
// header names nobody (the peer is the connection's own).
TEST(OwnAddress, ASaveIsTakenFromThisPcOrTheMachineOnly) {
    const std::vector<platform::Address> own = {address("192.168.1.50"), address("fd00::2")},  // this PC's
        machines = {address("192.168.1.7")};
    struct Case {
        const char* peer;
        bool taken;
    };
    const Case cases[] = {
        {"127.0.0.1", true},      {"127.9.9.9", true},       {"::1", true},          {"::ffff:127.0.0.1", true},
        {"192.168.1.50", true},   {"fd00::2", true},         {"::ffff:192.168.1.50", true},
        {"192.168.1.7", true},    {"::ffff:192.168.1.7", true},
        {"192.168.1.8", false},   {"10.0.0.5", false},       {"fd00::3", false},     {"::", false},
        {"0.0.0.0", false},       {"", false},               {"localhost", false},   {"not an address", false},
    };
    for (const auto& c : cases) EXPECT_EQ(may_change_machine_address(c.peer, own, machines), c.taken) << c.peer;
    // The same peer is refused once the list is empty, so it was the stored address that let it in
    // and not the shared network.
    EXPECT_FALSE(may_change_machine_address("192.168.1.7", own, {})) << "no machine stored there";
}

// A refused form is shown again: the reason names the field, and what was
// typed comes back decoded as far as it decodes.
TEST(SettingsForm, RefusalsNameTheFieldAndKeepWhatWasTyped) {
    struct Case {
        std::string body;
        int status;
        std::string problem, host, port;
    };
    // Values come back decoded, but one that does not decode, such as %ff, comes back as sent, and
    // a missing field comes back empty. Field names are decoded too, so bot%5Fname is reported as
    // bot_name. The reason quotes the typed text unchanged: for a host of one space, "bot_host:"
    // is followed by three spaces, the separator, the typed one and the one before "is".
    const Case cases[] = {
        {"bot_host=x&bot_port=65536", 422, "bot_port: 65536 is not a port number (1\u2013" "65535)", "x", "65536"},
        {"bot_host=x&bot_port=%2D1", 422, "bot_port: -1 is not a port number (1\u2013" "65535)", "x", "-1"},
        {"bot_host=x&bot_port=", 422, "bot_port: a port number (1\u2013" "65535) is needed", "x", ""},
        {"bot_host=x&bot_port=0", 422, "bot_port: 0 is not a port a machine listens on", "x", "0"},
        {"bot_host=x&bot_port=1&bot_name=x", 422, "unexpected field bot_name", "x", "1"},
        {"bot_host=x&bot%5Fname=y&bot_port=1", 422, "unexpected field bot_name", "x", "1"},
        {"bot_port=1", 422, "missing field bot_host", "", "1"},
        // Saved, it would fail every call as an address that can't be used.
        {"bot_host=&bot_port=1", 422, "bot_host: a host name or address is needed", "", "1"},
        {"bot_host=%20&bot_port=1", 422, "bot_host:   is not a host name or address", " ", "1"},
        {"bot_host=a+b%3C&bot_port=2", 422, "bot_host: a b< is not a host name or address", "a b<", "2"},
        {"bot_host=" + std::string(254, 'h') + "&bot_port=2", 422,
         "bot_host: a host name or address has at most 253 characters, not 254", std::string(254, 'h'), "2"},
        {"bot_host=%ff&bot_port=3", 422, "bot_host: the text does not decode to UTF-8", "%ff", "3"},
        {"bot_host=a=b&bot_port=1", 400, "bot_host: a value may not hold a further \"=\"", "a=b", "1"},
        {"bot_host=x&bot_port=1=2", 400, "bot_port: a value may not hold a further \"=\"", "x", "1=2"},
        // The link would take what follows a ':' outside brackets for a port.
        {"bot_host=192.168.1.50%3A8081&bot_port=8081", 422, "bot_host: 192.168.1.50:8081 holds a port: put the port in bot_port",
         "192.168.1.50:8081", "8081"},
        {"bot_host=machine%3A&bot_port=1", 422, "bot_host: machine: holds a port: put the port in bot_port", "machine:", "1"},
        {"bot_host=%5Bfd00%3A%3A2%5D%3A8081&bot_port=1", 422,
         "bot_host: [fd00::2]:8081 holds a port: put the port in bot_port", "[fd00::2]:8081", "1"},
        {"bot_host=fd00%3A%3A2&bot_port=1", 422, "bot_host: fd00::2 is an IPv6 address: write it in brackets, as [fd00::2]",
         "fd00::2", "1"},
    };
    for (const auto& c : cases) {
        auto out = read_settings_form(&form_type, c.body);
        EXPECT_EQ(out.status, c.status) << c.body;
        EXPECT_EQ(out.problem, c.problem) << c.body;
        EXPECT_EQ(out.typed_host, c.host) << c.body;
        EXPECT_EQ(out.typed_port, c.port) << c.body;
        // A refusal must not carry settings, or a caller that looks only at them would save a
        // refused form.
        EXPECT_FALSE(out.settings) << c.body;
    }
}

// The same reasons in Chinese for a Chinese page; names and what was typed stay as they are.
TEST(SettingsForm, RefusalsReadInThePagesLanguage) {
    const std::pair<std::string, std::string> cases[] = {
        {"bot_host=x&bot_port=0", "bot_port：0 不是机器监听的端口"},
        {"bot_host=x&bot_port=65536", "bot_port：65536 不是端口号（1\u2013" "65535）"},
        {"bot_port=1", "缺少字段 bot_host"},
        {"bot_host=&bot_port=1", "bot_host：需要主机名或地址"},
        {"bot_host=fd00%3A%3A2&bot_port=1", "bot_host：fd00::2 是 IPv6 地址：请写在方括号中，如 [fd00::2]"},
        {"bot_host=" + std::string(254, 'h') + "&bot_port=2", "bot_host：主机名或地址最多 253 个字符，而不是 254 个"},
    };
    for (const auto& [body, zh] : cases) {
        auto out = read_settings_form(&form_type, body);
        EXPECT_EQ(form_problem(out, Language::zh), zh) << body;
        // The English rendering must equal the stored reason byte for byte, so a change to one
        // wording has to be made in the other as well.
        EXPECT_EQ(form_problem(out, Language::en), out.problem) << body;
    }
}

TEST(SettingsPage, TheLongestHostNameIsTaken) {
    // The upper edge of the length rule: 253 characters pass here, while 254 are refused above.
    auto out = read_settings_form(&form_type, "bot_host=" + std::string(253, 'h') + "&bot_port=2");
    ASSERT_TRUE(out.settings) << out.problem;
    EXPECT_EQ(out.settings->bot_host.size(), 253u);
}

// What was typed may hold controls that turn the sentence around on the page
// (U+202E) or steer a terminal (U+009B): the reason shows them as escapes.
TEST(SettingsPage, ARefusalsReasonShowsControlsAsEscapes) {
    const std::string page =
        settings_refusal_html(Settings{}, "T", "bot_host: a\u202eb\u009bc is not a host name or address", "x", "1");
    EXPECT_NE(page.find("bot_host: a\\u{202e}b\\u{9b}c is not"), std::string::npos) << page;
    // Searches the whole page, so the raw character may not slip through anywhere, not just in the
    // reason.
    EXPECT_EQ(page.find("\u202e"), std::string::npos);
    EXPECT_EQ(page.find("\u009b"), std::string::npos);
}

TEST(SettingsPage, ARefusalShowsWhyAndTheFormAsTyped) {
    // The page carries two sets of values: the "using" line keeps the stored settings, and the
    // inputs hold what was refused. The typed "8<" has to be escaped both in the reason and in its
    // input.
    const std::string page = settings_refusal_html(Settings{"10.0.0.5", 8081}, "T", "bot_port: 8< is not a port number",
                                                   "a\"b", "8<");
    EXPECT_EQ(page,
              "<h1>settings</h1><div>built at: T</div><div>using: 10.0.0.5:8081</div><hr></hr>"
              "<p role=\"alert\"><strong>Not saved.</strong> bot_port: 8&lt; is not a port number</p>"
              "<form action=\"/settings\" method=\"post\">"
              "<div align=\"right\" style=\" margin-right:1em; margin-bottom: 6px; display: inline-block;width:100px; \">"
              "<span>bot_host</span></div><input type=\"input\" name=\"bot_host\" value=\"a&quot;b\"><br>"
              "<div align=\"right\" style=\" margin-right:1em; margin-bottom: 6px; display: inline-block;width:100px; \">"
              "<span>bot_port</span></div><input type=\"input\" name=\"bot_port\" value=\"8&lt;\"><br>"
              "<input type=\"submit\" value=\"Submit\"></form>");
}
