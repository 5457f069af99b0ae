#pragma once
// The status checks a machine event starts: four documents fetched and
// checked, and a message box for the operator when anything is wrong.
#include "common/error.hpp"
#include "machine/http/client.hpp"
#include "machine/http/machine_access.hpp"

#include <functional>
#include <string>

// Shows the operator a modal box; false when it could not be shown.
using ShowMessage = std::function<bool(const std::string&)>;

// Fetches and checks; the error carries the text the operator sees after "error: ".
// `stop`, when given, abandons the fetches (see ExchangeStop).
Result<void> query_status(const MachineAccess& machine, const ExchangeLimits& limits, ExchangeStop* stop = nullptr);

// "Print ...", one run of query_status, and the box on failure (`show`; only
// logged without one). Checks abandoned through `stop` show no box. Never fails
// towards its caller.
void run_status_queries(const MachineAccess& machine, const ShowMessage& show, ExchangeStop* stop = nullptr);
