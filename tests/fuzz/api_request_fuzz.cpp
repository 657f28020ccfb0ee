// Bytes as a client sends them, taken by the API's HTTP parser with the
// agent's limits and sent through the router: the origin and host rules,
// paths, job ids, JSON bodies and the routes that only touch the shared
// state. Routes that start tools or reach outside hosts stop at the router.

#include "api/editor_routes.hpp"
#include "api/request_head.hpp"
#include "api/router.hpp"
#include "kick/kick_urls.hpp"
#include "support/api_context.hpp"

#include <boost/beast/http.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

namespace http = boost::beast::http;

bool reaches_outside(std::string_view target) {
  const std::string_view path = target.substr(0, target.find('?'));
  return path.starts_with(varnet::kKickHlsPath) || path.starts_with("/v1/kick") ||
         path.starts_with("/v1/cut-download") || path == varnet::kEditorTranscriptionPath;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static varnet::ApiContext context = varnet::testing::test_api_context(varnet::Settings{}, nullptr);
  // A fresh state each time, so nothing stored by one input grows for ever.
  context.state = varnet::LocalState::create();
  if (size > 0 && data[0] % 2 == 0) {
    static_cast<void>(context.state->webview_ready_at.with([](auto& stamp) { stamp = "1"; }));
  }

  http::request_parser<http::string_body> parser;
  parser.header_limit(context.settings.api_head_limit_bytes);
  parser.body_limit(context.settings.api_body_limit_bytes);
  parser.eager(true);
  boost::system::error_code error;
  parser.put(boost::asio::buffer(data, size), error);
  if (!parser.is_header_done()) return 0;

  if (varnet::body_end_unknown(parser.get(), parser.chunked())) return 0;
  varnet::ApiRequest request = varnet::request_from_head(parser.get());
  if (reaches_outside(request.target)) return 0;
  request.read_body = [&](std::uint64_t most) -> varnet::Result<std::string, varnet::BodyFailure> {
    if (const auto declared = parser.content_length(); declared && *declared > most) {
      return varnet::BodyFailure::too_large;
    }
    if (!parser.is_done()) return varnet::BodyFailure::unreadable;
    if (parser.get().body().size() > most) return varnet::BodyFailure::too_large;
    return parser.get().body();
  };
  static_cast<void>(varnet::route_request(request, context));
  return 0;
}
