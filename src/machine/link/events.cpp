/*
 * Sorts one text message from the machine into a verdict and then acts on it: text that can't be
 * read as JSON is logged with the reason, and a call for the status checks runs them on the
 * caller's thread.
 */
#include "machine/link/events.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "machine/http/client.hpp"

#include <nlohmann/json.hpp>

EventVerdict classify_event(const std::string& text, std::string* parse_error) {
    // Measured on the raw text, so nesting past the limit is turned away before a document is
    // built.
    if (!json_depth_within(text, machine_json_depth)) {
        if (parse_error) *parse_error = "nested deeper than " + std::to_string(machine_json_depth);
        return EventVerdict::not_json;
    }
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {  // a syntax error, or a number out of range (1e400)
        if (parse_error) *parse_error = e.what();
        return EventVerdict::not_json;
    }
    if (!doc.is_object()) return EventVerdict::ignore;
    auto action = doc.find("action");
    // The type test must come first: get_ref throws on a non-string, and this is outside the try.
    if (action == doc.end() || !action->is_string() || action->get_ref<const std::string&>() != "contact_end")
        return EventVerdict::ignore;
    auto error = doc.find("error");
    // Only a string counts as an error: {"action":"contact_end","error":null} still runs the
    // checks.
    if (error != doc.end() && error->is_string()) return EventVerdict::ignore;
    return EventVerdict::run_checks;
}

void handle_event_message(std::string text, const std::function<void()>& run_checks) {
    std::string parse_error;
    switch (classify_event(text, &parse_error)) {
        case EventVerdict::not_json:
            log_bytes("", text, false, LogFlood::frame);
            log_line(parse_error, LogFlood::frame);
            return;
        case EventVerdict::ignore:
            return;
        case EventVerdict::run_checks:
            run_checks();
            return;
    }
}
