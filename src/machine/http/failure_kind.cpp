/*
 * Sorts an error code into a FailureKind by a chain of tests in which the first match wins: exact
 * codes first, then the failed step, then the code's category.
 */
#include "machine/http/failure_kind.hpp"

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

namespace net = boost::asio;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

FailureKind failure_kind(std::string_view step, const boost::system::error_code& ec) noexcept {
    // Without this test, a success code passed with the step "resolve" would come out as
    // no_such_host.
    if (!ec) return FailureKind::other;
    if (ec == net::error::connection_refused) return FailureKind::refused;
    // Tested ahead of the step, so a "resolve" that ends in timed_out stays a timeout.
    if (ec == net::error::timed_out || ec == boost::beast::error::timeout) return FailureKind::timed_out;
    if (ec == net::error::host_not_found || ec == net::error::host_not_found_try_again || ec == net::error::no_data ||
        ec == net::error::no_recovery)
        return FailureKind::no_such_host;
    if (ec == net::error::network_unreachable || ec == net::error::host_unreachable || ec == net::error::network_down)
        return FailureKind::no_route;
    // end_of_stream, partial_message and closed belong to the HTTP and WebSocket categories tested
    // below, so they must be matched here or they would become bad_answer.
    if (ec == net::error::connection_reset || ec == net::error::connection_aborted || ec == net::error::broken_pipe ||
        ec == net::error::eof || ec == net::error::shut_down || ec == http::error::end_of_stream ||
        ec == http::error::partial_message || ec == websocket::error::closed)
        return FailureKind::connection_broken;
    // A name the resolver could not turn into an address, whatever its reason.
    if (step == "resolve") return FailureKind::no_such_host;
    // The machine answered, but not with what the exchange can read.
    if (ec.category() == make_error_code(http::error::bad_version).category() ||
        ec.category() == make_error_code(websocket::error::upgrade_declined).category())
        return FailureKind::bad_answer;
    // For example, access_denied during "connect" ends here.
    return FailureKind::other;
}
