#pragma once
// What kind of failure an I/O error of an exchange with the machine is, told
// from the error code and the step it ended: the same for the pass-through's
// client and for the event link, on every system.
#include "common/error.hpp"

#include <boost/system/error_code.hpp>

#include <string_view>

// step: "resolve", "connect", "handshake", "request", "send", "receive", ...
FailureKind failure_kind(std::string_view step, const boost::system::error_code& ec) noexcept;
