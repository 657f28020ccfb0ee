#include "api/request_head.hpp"

#include "core/text.hpp"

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

bool body_end_unknown(const boost::beast::http::request_header<>& head) {
  const auto codings = head.equal_range(boost::beast::http::field::transfer_encoding);
  if (codings.first == codings.second) return false;
  std::string_view last;
  for (auto field = codings.first; field != codings.second; ++field) {
    std::string_view list(field->value().data(), field->value().size());
    while (!list.empty()) {
      const auto comma = list.find(',');
      if (const auto coding = trim_blank(list.substr(0, comma)); !coding.empty()) last = coding;
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
  }
  return !ascii_iequals(last, "chunked");
}

}  // namespace varnet
