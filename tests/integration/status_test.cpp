/*
 * Runs the machine's status queries against a fake HTTP machine on the loopback and checks the
 * verdict, the bytes sent, and what the operator and the log get to see. The queries find the
 * machine through a settings store, so a test first points a fresh store at a port with
 * Pointed::at and only then calls query_status or run_status_queries. Where the fake machine
 * answers, its replies start from all_good, with documents replaced by path, and go out through
 * documents. The requests it records then show how far a run got before it ended.
 */
#include "fake_machine.hpp"
#include "support/client_io.hpp"
#include "support/stdout_capture.hpp"
#include "support/temp_folder.hpp"
#include "support/time_bounds.hpp"

#include "machine/http/machine_access.hpp"
#include "machine/http/status.hpp"
#include "store/settings.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>

namespace {

const std::string good_project = R"({"payload":{"name":"p","pinfo":{"device":"d"}}})";

// Documents by path; a missing path answers 404 with an HTML page.
std::function<std::string(const std::string&)> documents(std::map<std::string, std::string> docs,
                                                         int status = 200) {
    // Both captures are copies, because the returned function is called after this one's arguments
    // are gone.
    return [docs, status](const std::string& raw) {
        // Skips the four characters of "GET " and takes everything up to the next space. For "GET
        // /api/v3/x HTTP/1.1" that space is at 13, so 13 - 4 = 9 characters give "/api/v3/x".
        const std::string path = raw.substr(4, raw.find(' ', 4) - 4);
        auto it = docs.find(path);
        if (it == docs.end()) return FakeMachine::http_answer(404, "text/html", "<html>no</html>");
        // The chosen status goes only with documents that are in the map. An empty document counts
        // as present and is answered with an empty body, not with the 404 page.
        return FakeMachine::http_answer(status, "application/json", it->second);
    };
}

// One document for each of the four queries, enough for a run to succeed. The session document is
// a bare array: unlike the others it needs no payload.
std::map<std::string, std::string> all_good() {
    return {{"/api/v3/json/query/machine_status", R"({"payload":{"state":"idle"}})"},
            {"/api/v3/json/query/statistics_job_info", R"({"payload":{"name":"j"}})"},
            {"/api/v3/json/query/statistics_project_info", good_project},
            {"/api/v3/json/query/statistics_session_info", R"([1,2,3])"}};
}

// A store of its own, pointed at a machine, and the access through it.
struct Pointed {
    // The order of these members matters: the store is built from the folder's path and the access
    // from the store. They are destroyed in reverse, so the folder goes last.
    TempFolder folder;
    SettingsStore store{folder.db()};
    MachineAccess machine{store};
    bool at(std::uint16_t port) {
        // The table has to exist before the row goes in, and a failure of either gives false. A
        // second call on the same store points it at another port, and the next run uses that one.
        return store.create_settings_table() && store.insert_settings("t", Settings{"127.0.0.1", port});
    }
};

}  // namespace

TEST(StatusQueries, OutcomesOfARun) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> changes;
        int status;
        // "*" stands for a failure whose text is not compared.
        std::string error;    // "" for success
        std::size_t requests;  // how many documents were fetched
    };
    const std::string ms = "/api/v3/json/query/machine_status";
    const std::string job = "/api/v3/json/query/statistics_job_info";
    const std::string project = "/api/v3/json/query/statistics_project_info";
    const std::string session = "/api/v3/json/query/statistics_session_info";
    // A wrong payload still counts 4 requests, so payloads are judged after all the fetches, while
    // an empty job body ends the run at the second. In the case with two bad documents the job
    // alone would give "no payload"; expecting "invalid payload" pins that the project is judged
    // first.
    const Case cases[] = {
        {"all good", {}, 200, "", 4},
        {"a 404 with JSON passes", {}, 404, "", 4},
        {"status without payload", {{ms, R"({"state":1})"}}, 200, "no payload", 4},
        {"status that is an array", {{ms, R"([{"payload":{}}])"}}, 200, "no payload", 4},
        {"status payload not an object", {{ms, R"({"payload":"x"})"}}, 200, "invalid payload", 4},
        {"project payload an array, job then not examined",
         {{project, R"({"payload":[]})"}, {job, R"({})"}}, 200, "invalid payload", 4},
        {"job without payload", {{job, R"({"x":1})"}}, 200, "no payload", 4},
        {"project without pinfo is fine", {{project, R"({"payload":{"name":"p"}})"}}, 200, "", 4},
        {"project with null pinfo is fine", {{project, R"({"payload":{"pinfo":null}})"}}, 200, "", 4},
        {"project pinfo not an object", {{project, R"({"payload":{"pinfo":"x"}})"}}, 200, "invalid pinfo", 4},
        {"session not JSON", {{session, "<html>"}}, 200, "*", 4},
        {"job empty stops the run", {{job, ""}}, 200, "*", 2},
    };
    for (const auto& c : cases) {
        // A new store and machine for each case, so that the request count below belongs to this
        // case alone.
        Pointed to;
        FakeMachine machine;
        auto docs = all_good();
        for (const auto& [k, v] : c.changes) docs[k] = v;
        machine.respond(documents(docs, c.status));
        ASSERT_TRUE(to.at(machine.port()));
        auto outcome = query_status(to.machine, test_exchange_limits());
        if (c.error.empty()) {
            EXPECT_TRUE(outcome.has_value()) << c.name << ": " << outcome.error().text;
        } else {
            // Must be an ASSERT: error() may only be read once the outcome is known to hold no
            // value.
            ASSERT_FALSE(outcome.has_value()) << c.name;
            if (c.error != "*") {
                EXPECT_EQ(outcome.error().text, c.error) << c.name;
            }
        }
        EXPECT_EQ(machine.requests().size(), c.requests) << c.name;
    }
}

TEST(StatusQueries, RequestsInOrderWithOnlyTheHostHeader) {
    Pointed to;
    FakeMachine machine;
    machine.respond(documents(all_good()));
    ASSERT_TRUE(to.at(machine.port()));
    ASSERT_TRUE(query_status(to.machine, test_exchange_limits()));
    auto seen = machine.requests();
    // Guards the indexing below, which reads seen[0] to seen[3].
    ASSERT_EQ(seen.size(), 4u);
    const char* order[] = {"machine_status", "statistics_job_info", "statistics_project_info", "statistics_session_info"};
    for (int i = 0; i < 4; ++i) {
        // Compares the whole request, so an additional header or a changed line ending fails as
        // well as a wrong path.
        EXPECT_EQ(seen[i], std::string("GET /api/v3/json/query/") + order[i] + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                               std::to_string(machine.port()) + "\r\n\r\n");
    }
}

TEST(StatusQueries, FailuresReachTheOperatorAsOneBox) {
    Pointed to;
    ASSERT_TRUE(to.at(unused_port()));
    std::vector<std::string> boxes;
    const ShowMessage show = [&](const std::string& text) {
        boxes.push_back(text);
        // True tells the caller that the box was shown; the last part of this test returns false
        // instead.
        return true;
    };
    std::string log;
    {
        StdoutCapture out;
        run_status_queries(to.machine, show);
        log = out.text();
    }
    ASSERT_EQ(boxes.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
    // connect error is left open.
    EXPECT_EQ(boxes[0].rfind("error: connect: ", 0), 0u) << boxes[0];
    EXPECT_EQ(log.rfind("Print ...\nnow running on a worker thread\n", 0), 0u) << log;

    FakeMachine machine;
    auto docs = all_good();
    // Valid JSON without a payload: the fetches succeed and only the verdict fails, which is why
    // all four documents are still expected in the log below.
    docs["/api/v3/json/query/machine_status"] = "{}";
    machine.respond(documents(docs));
    ASSERT_TRUE(to.at(machine.port()));
    {
        StdoutCapture out;
        run_status_queries(to.machine, show);
        log = out.text();
    }
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1], "error: no payload");
    // The newline in front pins each label to the start of a line.
    for (const char* label : {"machine_status: {", "job_info: {", "project_info: {", "session_info: ["})
        EXPECT_NE(log.find(std::string("\n") + label), std::string::npos) << label << log;

    // A box that cannot be shown is logged and the run still returns.
    {
        StdoutCapture out;
        run_status_queries(to.machine, [](const std::string&) { return false; });
        log = out.text();
    }
    EXPECT_NE(log.find("message box not shown: error: no payload"), std::string::npos) << log;
}

// Checks under way when the link stops are abandoned, not waited out (each of
// the four calls may take its 10 s), and show no box: the machine did nothing wrong.
TEST(StatusQueries, AStopAbandonsTheChecksWithoutABox) {
    Pointed to;
    FakeMachine machine;
    machine.set_mode(FakeMachine::Mode::hang);
    ASSERT_TRUE(to.at(machine.port()));
    // Atomic because the run under test calls show from another thread.
    std::atomic<int> boxes{0};
    const ShowMessage show = [&](const std::string&) {
        ++boxes;
        return true;
    };
    ExchangeStop stop;
    std::string log;
    {
        StdoutCapture out;
        // The future is declared after everything the lambda refers to. If an ASSERT below leaves
        // the block early, its destructor waits for the run before those objects go.
        auto run = std::async(std::launch::async, [&] { run_status_queries(to.machine, show, &stop); });
        // Stopping only after a request has arrived makes sure that a call under way is cut short,
        // not one that had yet to begin.
        ASSERT_TRUE(machine.wait_for_requests(1, 5000));
        stop.stop();
        ASSERT_EQ(run.wait_for(test_time::slack(std::chrono::seconds(3))), std::future_status::ready)
            << "the stop waited for the call";
        run.get();
        log = out.text();
    }
    EXPECT_EQ(boxes.load(), 0);
    EXPECT_NE(log.find("status checks abandoned: the link stopped (abandoned before the machine answered)"),
              std::string::npos)
        << log;

    // Once stopped, later checks end before they call.
    {
        StdoutCapture out;
        run_status_queries(to.machine, show, &stop);
    }
    // Still the single request of the first run: neither the abandoned run nor the one started
    // after the stop sent another.
    EXPECT_EQ(machine.requests().size(), 1u);
    EXPECT_EQ(boxes.load(), 0);
}
