/*
 * Sends requests through small route tables and checks which handlers ran, what path tail each one
 * got and what response came back. The handlers write to a shared log before they answer or
 * decline, so the log shows the order of the tries as well as the winner. The later tests leave
 * the table aside: they cover a handler that throws, the copy of a request's headers, and two
 * functions that rewrite response headers.
 */
#include "http/router.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace {

// The entry is logged before the decline, so a handler that passes still leaves its trace.
// Returning false without calling reply hands the request on to the next matching route. The log
// is held by pointer and must outlive the handler.
Handler named(std::string name, std::vector<std::string>* log, bool decline = false) {
    return [name, log, decline](const RouteInput& in, Reply reply) {
        log->push_back(name + ":" + in.tail.joined('/'));
        if (decline) return false;
        Response r;
        r.body = name;
        reply(std::move(r));
        return true;
    };
}

// The handlers in router point at this object's log, so a copied or moved Table would still write
// to the first one's. The number before each handler is its rank, and lower goes first: for GET
// /api/x, api_v3 (-1) comes before files (10).
struct Table {
    std::vector<std::string> log;
    Router router;
    explicit Table(bool files_declines = false, bool api_declines = false) {
        router.mount("/api", {Route{"api_v3", "GET", "", "/<path..>", -1, named("api_v3", &log, api_declines)},
                              Route{"api_v3_p", "POST", "", "/<path..>", -1, named("api_v3_p", &log)}});
        router.mount("/settings", {Route{"settings_get", "GET", "", "/", -4, named("settings_get", &log)},
                                   Route{"settings_post", "POST", "", "/", -4, named("settings_post", &log)}});
        router.mount("/", {Route{"home", "GET", "", "/", 0, named("home", &log)},
                           Route{"files", "GET", "", "/<file..>", 10, named("files", &log, files_declines)}});
    }
    // reply writes to a local through a reference, so the handler must answer before dispatch
    // returns, as those here do. With no answer the check fails but the test goes on with an empty
    // Response.
    Response run(std::string method, std::string target) {
        Request req;
        req.method = std::move(method);
        req.target = std::move(target);
        std::optional<Response> out;
        router.dispatch(req, [&](Response r) { out = std::move(r); });
        EXPECT_TRUE(out.has_value());
        return out ? *out : Response{};
    }
};

}  // namespace

TEST(Router, PicksTheRouteByMethodPathAndRank) {
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* route_log;  // what the winning handler saw, "" for none
    };
    // The query never reaches the tail, HEAD is served by a GET route, and a known path with the
    // wrong method gives 404. An empty log beside a 404 means that no handler was even called.
    const Case cases[] = {
        {"GET", "/api/v3/json/query/machine_info?callback=f&_=1", 200, "api_v3:v3/json/query/machine_info"},
        {"POST", "/api/v3/json/other/options", 200, "api_v3_p:v3/json/other/options"},
        {"HEAD", "/api/v3/x", 200, "api_v3:v3/x"},
        {"GET", "/settings", 200, "settings_get:"},
        {"POST", "/settings", 200, "settings_post:"},
        {"GET", "/", 200, "home:"},
        {"GET", "/index.html", 200, "files:index.html"},
        {"GET", "/favicon.ico", 200, "files:favicon.ico"},
        {"GET", "/a/../index.html", 200, "files:index.html"},
        {"GET", "/api/.x", 404, ""},      // refused by api_v3 and by files
        {"GET", "/api/*x", 404, ""},
        {"GET", "/.git/config", 404, ""},
        {"POST", "/index.html", 404, ""},
        {"PUT", "/settings", 404, ""},
        {"DELETE", "/api/v3/x", 404, ""},
        {"GET", "*", 404, ""},
        {"GET", "http://host/index.html", 404, ""},
    };
    for (const auto& c : cases) {
        Table t;
        Response r = t.run(c.method, c.target);
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
        std::string seen = t.log.empty() ? "" : t.log.back();
        EXPECT_EQ(seen, c.route_log) << c.method << " " << c.target;
    }
}

TEST(Router, ADecliningRoutePassesToTheNextAndFinallyTo404) {
    Table t(/*files_declines=*/true);
    Response r = t.run("GET", "/index.html");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(t.log, std::vector<std::string>{"files:index.html"});

    // Every route that matches is tried in rank order, each with its own tail.
    Table both(/*files_declines=*/true, /*api_declines=*/true);
    EXPECT_EQ(both.run("GET", "/api/x").status, 404);
    // The outer parentheses are needed: braces don't keep a comma from splitting the macro's
    // arguments.
    EXPECT_EQ(both.log, (std::vector<std::string>{"api_v3:x", "files:api/x"}));
}

TEST(Router, AThrowingHandlerAnswers500AndTheRouterGoesOn) {
    Router router;
    router.mount("/", {Route{"boom", "GET", "", "/<file..>", 0,
                             [](const RouteInput&, Reply) -> bool { throw std::runtime_error("boom"); }}});
    // The second round shows that the exception left the same router usable.
    for (int i = 0; i < 2; ++i) {
        std::optional<Response> out;
        router.dispatch(Request{"GET", "/x", {}, {}, {}}, [&](Response r) { out = std::move(r); });
        ASSERT_TRUE(out);
        EXPECT_EQ(out->status, 500);
    }
}

TEST(RequestSnapshot, OneEntryPerNameLastValueWins) {
    // Names match without regard to case, so the three spellings of Accept become one entry with
    // the last one's spelling and value, ahead of X-One.
    Request req{"GET", "/api/x?a=%20b", {{"Accept", "a"}, {"X-One", "1"}, {"accept", "b"}, {"ACCEPT", "c"}}, {}, {}};
    auto snap = RequestSnapshot::of(req);
    EXPECT_EQ(snap.uri, "/api/x?a=%20b");
    ASSERT_EQ(snap.headers.size(), 2u);
    ASSERT_NE(snap.header("accept"), nullptr);
    EXPECT_EQ(*snap.header("Accept"), "c");
    EXPECT_EQ(snap.headers[0].first, "ACCEPT");
}

TEST(ResponseHook, SetsTheTwoHeadersOnceReplacingOthers) {
    Response r;
    r.headers = {{"cache-control", "max-age=60"}, {"EXPIRES", "tomorrow"}, {"X-Keep", "1"}};
    Dummy(r);
    int expires = 0, cache = 0;
    for (const auto& [n, v] : r.headers) {
        if (n == "Expires") { ++expires; EXPECT_EQ(v, "0"); }
        if (n == "Cache-Control") { ++cache; EXPECT_EQ(v, "no-cache, no-store, must-revalidate"); }
    }
    // These counts match exact spelling only; a leftover "EXPIRES" would show up in the size,
    // which must stay 3.
    EXPECT_EQ(expires, 1);
    EXPECT_EQ(cache, 1);
    EXPECT_EQ(r.headers.size(), 3u);
}

// A route's own policy stays whole beside the framing one (a browser enforces
// every policy it is given), and a second pass adds nothing.
TEST(FramingHeaders, AddedBesideARoutesOwnPolicyOnce) {
    Response r;
    r.headers = {{"content-security-policy", "default-src 'self'"}, {"x-frame-options", "ALLOWALL"}};
    forbid_framing(r);
    forbid_framing(r);
    // Sorting frees the check from insertion order; upper case sorts before lower case, so the
    // route's own lower-case policy comes last.
    std::sort(r.headers.begin(), r.headers.end());
    EXPECT_EQ(r.headers, (HeaderList{{"Content-Security-Policy", "frame-ancestors 'self'"},
                                     {"X-Frame-Options", "SAMEORIGIN"},
                                     {"content-security-policy", "default-src 'self'"}}));
}
