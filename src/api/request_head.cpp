#include "api/request_head.hpp"

namespace varnet {

ApiRequest request_from_head(const boost::beast::http::request_header<>& head) {
  ApiRequest request;
  request.method = std::string(head.method_string());
  request.target = std::string(head.target());
  for (const auto& field : head) {
    request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  return request;
}

bool body_end_unknown(const boost::beast::http::request_header<>& head, bool read_as_chunked) {
  return head.count(boost::beast::http::field::transfer_encoding) > 0 && !read_as_chunked;
}

}  // namespace varnet
