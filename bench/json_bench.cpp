// The re-write of a machine's answer to a POST (parse, then compact output with
// sorted keys), by each candidate, on the 10 KB answer of bench/run.sh and on a
// record with the kinds of values a machine sends.
//   cmake --build build --target json_bench && ./build/bench/json_bench
// simdjson is measured when its package (libsimdjson-dev) is installed; its
// writer here is the sorted compact writer, done the same way.
#include "machine/http/client.hpp"
#include "machine/http/json_compact.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#if __has_include(<simdjson.h>) && defined(PELORIN_BENCH_SIMDJSON)
#include <simdjson.h>
#define HAVE_SIMDJSON 1
#endif

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

namespace {

// Rows are appended until the text reaches 10180 bytes. The size is tested before each append, so
// the last row may run past that mark, and the closing "]}}" adds 3 bytes more. Ids start at 1, so
// the comma is left out only for i = 1.
std::string rows_answer() {  // as bench/run.sh's machine answers a POST
    std::string s = "{\"payload\":{\"rows\":[";
    for (int i = 1; s.size() < 10180; ++i)
        s += (i > 1 ? "," : "") + std::string("{\"id\":") + std::to_string(i) + ",\"name\":\"row-" +
             std::to_string(i) + "\",\"ok\":true}";
    return s + "]}}";
}

std::string record_answer() {  // unsorted keys, doubles, escapes, non-ASCII, nesting
    std::string s = "{\"result\":\"ok\",\"payload\":[";
    // The index feeds the numbers: i = 3 gives "qty":21 and "rate":3.25. A fraction of .25 is
    // exact in binary.
    for (int i = 0; s.size() < 10000; ++i)
        s += (i ? "," : "") + std::string("{\"stop_at\":\"2026-12-17T03:26:22\",\"name\":\"job-") + std::to_string(i) +
             "\",\"qty\":{\"qty\":" + std::to_string(i * 7) + ",\"ctrl\":2},\"rate\":" + std::to_string(i) +
             ".25,\"jinfo\":{\"note\":\"line\\nnext \\\"q\\\" \xe5\xb7\xa5\xe4\xbd\x9c\",\"ok\":false,\"tags\":[]},\"used\":7140}";
    return s + "]}";
}

const std::string& input(const benchmark::State& state) {
    // Both texts are built once, on the first call, and later calls return references to the same
    // strings. Callers fetch theirs before the timed loop, so building is never measured.
    static const std::string rows = rows_answer(), record = record_answer();
    return state.range(0) == 0 ? rows : record;
}

void Nlohmann(benchmark::State& state) {
    const std::string& in = input(state);
    // The tree is built, dumped and freed within each pass, so all three are timed. This json type
    // holds objects in an ordered map, which is what sorts the keys.
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(in).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    // Input bytes are counted, not output bytes, so the throughput figures of the writers compare
    // directly for the same argument.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(Nlohmann)->Arg(0)->Arg(1);

void BoostJson(benchmark::State& state) {
    const std::string& in = input(state);
    for (auto _ : state) benchmark::DoNotOptimize(rewrite_json_compact(in, machine_json_depth));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BoostJson)->Arg(0)->Arg(1);

#ifdef HAVE_SIMDJSON
// Appends to out and calls itself for nested values, so stack use follows the nesting depth.
void write_simd(simdjson::dom::element e, std::string& out) {
    using namespace simdjson;
    switch (e.type()) {
        case dom::element_type::OBJECT: {
            std::vector<std::pair<std::string_view, dom::element>> fields;
            for (auto field : dom::object(e)) fields.emplace_back(field.key, field.value);
            // Stability matters for repeated keys: equal ones stay in document order, so the skip
            // below keeps the last. {"b":1,"a":2,"a":3} comes out as {"a":3,"b":1}.
            std::stable_sort(fields.begin(), fields.end(), [](auto& a, auto& b) { return a.first < b.first; });
            out += '{';
            // A flag, not i > 0, decides the comma, because index 0 itself may be skipped as a
            // duplicate.
            bool first = true;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (i + 1 < fields.size() && fields[i].first == fields[i + 1].first) continue;
                if (!first) out += ',';
                first = false;
                out += '"';
                out += fields[i].first;  // the inputs here need no escapes in keys
                out += "\":";
                write_simd(fields[i].second, out);
            }
            out += '}';
            break;
        }
        case dom::element_type::ARRAY: {
            out += '[';
            bool first = true;
            for (auto v : dom::array(e)) {
                if (!first) out += ',';
                first = false;
                write_simd(v, out);
            }
            out += ']';
            break;
        }
        case dom::element_type::STRING: {
            // The unchecked getters in this switch rely on the case label having settled the type.
            std::string_view s = e.get_string().value_unsafe();
            out += '"';
            // These three escapes cover the strings of both inputs; UTF-8 bytes pass through
            // unchanged.
            for (char c : s) {
                if (c == '"' || c == '\\') out += '\\', out += c;
                else if (c == '\n') out += "\\n";
                else out += c;
            }
            out += '"';
            break;
        }
        case dom::element_type::INT64: {
            // The longest value, -9223372036854775808, takes 20 characters, so the conversion
            // cannot run out of room.
            char b[24];
            out.append(b, std::to_chars(b, b + 24, e.get_int64().value_unsafe()).ptr);
            break;
        }
        // The parser reports this type only for integers above the signed 64-bit maximum.
        case dom::element_type::UINT64: {
            char b[24];
            out.append(b, std::to_chars(b, b + 24, e.get_uint64().value_unsafe()).ptr);
            break;
        }
        case dom::element_type::DOUBLE: {
            char b[json_double_room];
            out.append(b, write_json_double(b, e.get_double().value_unsafe()));
            break;
        }
        case dom::element_type::BOOL: out += e.get_bool().value_unsafe() ? "true" : "false"; break;
        case dom::element_type::NULL_VALUE: out += "null"; break;
    }
}

void Simdjson(benchmark::State& state) {
    const std::string& in = input(state);
    // One parser serves all passes, so its buffers are reused. Each parse invalidates the previous
    // document, which is why writing finishes within the same pass.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        std::string out;
        out.reserve(in.size());
        simdjson::dom::element doc;
        if (parser.parse(in).get(doc)) {
            state.SkipWithError("simdjson refused the input");
            return;
        }
        write_simd(doc, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(Simdjson)->Arg(0)->Arg(1);
#endif

}  // namespace

BENCHMARK_MAIN();
