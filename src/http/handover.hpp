#pragma once
// A connection that leaves HTTP for a WebSocket: its socket, the request that
// asked for it and what was read past that request, handed from the server
// core to the route that speaks the new protocol. Only those two include this.
#include "http/http_types.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

struct Handover {
    boost::asio::ip::tcp::socket socket;
    boost::beast::http::request<boost::beast::http::empty_body> request;
    boost::beast::flat_buffer buffer;  // bytes that came after the request
    Request seen;                      // as the gate saw it: headers, the peer
};
