#pragma once
#include <functional>
#include <string>

// One text message from the machine: a `contact_end` without an `error` text
// calls `run_checks` (the status checks) and returns when they (and any
// message box) are done; everything else is ignored.
void handle_event_message(std::string text, const std::function<void()>& run_checks);

// Whether the message asks for the status checks (exposed for tests).
enum class EventVerdict { run_checks, ignore, not_json };
EventVerdict classify_event(const std::string& text, std::string* parse_error = nullptr);
