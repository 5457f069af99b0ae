#pragma once
#include <string>

// One text message from the machine: a `contact_end` without an `error` text
// runs the status checks and returns when they (and any message box) are done;
// everything else is ignored.
void handle_event_message(std::string text);

// Whether the message asks for the status checks (exposed for tests).
enum class EventVerdict { run_checks, ignore, not_json };
EventVerdict classify_event(const std::string& text, std::string* parse_error = nullptr);
