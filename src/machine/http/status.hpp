#pragma once
// The status checks a machine event starts: four documents fetched and
// checked, and a message box for the operator when anything is wrong.
#include "common/error.hpp"
#include "machine/http/client.hpp"

#include <functional>
#include <string>

// Shows the operator a modal box; false when it could not be shown.
using ShowMessage = std::function<bool(const std::string&)>;
// Installed once at start-up by the shell; until then failures are only logged.
void set_show_message(ShowMessage show);

// Fetches and checks; the error carries the text the operator sees after "error: ".
Result<void> query_status(const ExchangeLimits& limits);

// "Print ...", one run of query_status, and the box on failure. Never fails
// towards its caller.
void run_status_queries();
