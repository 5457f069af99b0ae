// The machine's event messages (classify_event, machine/link/events.hpp).
// Input: one text message as it arrives on the WebSocket link.
#include "fuzz_support.hpp"
#include "machine/link/events.hpp"

#include <nlohmann/json.hpp>

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(as_text(data, size));
    std::string error;
    const EventVerdict verdict = classify_event(text, &error);
    FUZZ_CHECK(verdict == EventVerdict::run_checks || verdict == EventVerdict::ignore ||
               verdict == EventVerdict::not_json);
    FUZZ_CHECK(classify_event(text) == verdict);  // the same without the error text

    // The documented rule, judged on the non-throwing parse: a JSON object whose
    // "action" is the string "contact_end" and whose "error" is not a string runs
    // the checks; other JSON is ignored; what does not parse is reported.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        FUZZ_CHECK(verdict == EventVerdict::not_json);
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(error.empty());
    const bool runs = doc.is_object() && doc.contains("action") && doc["action"] == "contact_end" &&
                      !(doc.contains("error") && doc["error"].is_string());
    FUZZ_CHECK(verdict == (runs ? EventVerdict::run_checks : EventVerdict::ignore));
    return 0;
}
