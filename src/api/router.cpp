#include "api/router.hpp"

#include "api/cut_routes.hpp"
#include "api/jobs.hpp"
#include "api/kick_routes.hpp"
#include "api/pairing.hpp"
#include "api/tools_routes.hpp"
#include "net/form_encoding.hpp"

#include <boost/beast/core/string.hpp>

namespace varnet {

namespace {

constexpr std::string_view kJobsPrefix = "/v1/jobs/";

Answer method_not_allowed(const RequestOrigin& origin) { return error_response(405, "Método não permitido.", origin); }

// A route that needs a JSON body: the body's refusal, or the route's answer.
template <class Route>
Answer with_json_body(const ApiRequest& request, const RequestOrigin& origin, Route&& route) {
  auto body = read_json_body(request, origin);
  if (auto* refusal = std::get_if<Answer>(&body)) return std::move(*refusal);
  return route(std::move(std::get<Json>(body)));
}

}  // namespace

std::optional<std::string> header_value(const ApiRequest& request, std::string_view name) {
  for (const auto& header : request.headers) {
    if (boost::beast::iequals(header.name, name)) return header.value;
  }
  return std::nullopt;
}

std::variant<Json, Answer> read_json_body(const ApiRequest& request, const RequestOrigin& origin) {
  const auto body = request.read_body ? request.read_body() : std::optional<std::string>{};
  if (!body || !is_valid_utf8(*body)) return error_response(400, "Corpo inválido.", origin);
  auto value = parse_json(*body);
  if (!value) return error_response(400, "JSON inválido.", origin);
  return std::move(*value);
}

RoutedAnswer route_request(const ApiRequest& request, ApiContext& context) {
  const std::string& method = request.method;
  const std::string_view target = request.target;
  const auto question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
  const RequestOrigin origin = header_value(request, "Origin");
  LocalState& state = *context.state;

  if (!host_header_allowed(header_value(request, "Host"), context.port) ||
      !context.origins.request_origin_allowed(origin)) {
    return origin_refusal_response();
  }

  if (path == "/v1/commands") {
    if (!context.origins.is_local_ui_origin(origin)) return origin_refusal_response();
    if (method == "OPTIONS") return preflight_response(204, origin);
    if (method == "GET") return commands_answer(state, origin);
    return method_not_allowed(origin);
  }
  if (is_kick_route(path)) return kick_route_answer(request, context, path);

  if (method == "OPTIONS") return preflight_response(204, origin);

  if (method == "GET" && path == "/v1/focus") {
    if (context.focus_main_window) context.focus_main_window();
    return json_response(200, Json{{"focused", true}}, origin);
  }
  if (method == "GET" && path == "/v1/handshake/status") return handshake_status_answer(state, query, origin);
  if (method == "POST" && path == "/v1/handshake/ingest") {
    return with_json_body(request, origin, [&](Json body) {
      return handshake_ingest_answer(context.focus_main_window, state, body, origin);
    });
  }
  if (method == "GET" && path == "/v1/cut-jobs") return cut_jobs_answer(state, origin);
  if (method == "POST" && path == "/v1/webview-ready") return webview_ready_answer(state, origin);
  if (method == "POST" && path == "/v1/cut-download/install") return cut_tools_install_answer(context, origin);
  if (method == "POST" && path == "/v1/cut-download") {
    return with_json_body(request, origin, [&](Json body) { return cut_download_answer(context, body, origin); });
  }
  if (method == "POST" && path == "/v1/jobs") {
    return with_json_body(request, origin,
                          [&](Json body) { return job_intake_answer(state, context.origins, body, origin); });
  }

  if (path.size() > kJobsPrefix.size() && path.starts_with(kJobsPrefix)) {
    // Decoded, so the page's PUT of an escaped id meets the record its bridge publishes.
    const std::string job_id = percent_decode(path.substr(kJobsPrefix.size()));
    if (method == "GET") return get_job_answer(state, job_id, origin);
    if (method == "PUT") {
      return with_json_body(request, origin,
                            [&](Json body) { return put_job_answer(state, job_id, std::move(body), origin); });
    }
  }

  return error_response(404, "Rota não encontrada.", origin);
}

}  // namespace varnet
