#pragma once
// A request head as the HTTP parser took it, in the form the routes read.

#include "api/request.hpp"

#include <boost/beast/http/message.hpp>

namespace varnet {

// Method, target and headers in arrival order; the body is read apart.
ApiRequest request_from_head(const boost::beast::http::request_header<>& head);

// A Transfer-Encoding whose last coding is not chunked: nothing tells where
// the body ends, and it must not be read as the next request.
bool body_end_unknown(const boost::beast::http::request_header<>& head);

}  // namespace varnet
