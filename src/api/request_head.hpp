#pragma once
// A request head as the HTTP parser took it, in the form the routes read.

#include "api/request.hpp"

#include <boost/beast/http/message.hpp>

namespace varnet {

// Method, target and headers in arrival order; the body is read apart.
ApiRequest request_from_head(const boost::beast::http::request_header<>& head);

// A Transfer-Encoding that the parser did not read as ending in chunked:
// nothing tells where the body ends, and it must not be read as the next
// request. The parser's own reading decides, so that no second reading of
// the header can disagree with the one that frames the body.
bool body_end_unknown(const boost::beast::http::request_header<>& head, bool read_as_chunked);

}  // namespace varnet
