#include "api/router.hpp"

#include "api/cut_routes.hpp"
#include "api/editor_routes.hpp"
#include "api/health_routes.hpp"
#include "api/jobs.hpp"
#include "api/kick_routes.hpp"
#include "api/pairing.hpp"
#include "api/tools_routes.hpp"
#include "api/twitch_routes.hpp"
#include "net/form_encoding.hpp"

namespace varnet {

namespace {

constexpr std::string_view kJobsPrefix = "/v1/jobs/";

Answer method_not_allowed(const RequestOrigin& origin) { return error_answer(405, "Método não permitido.", origin); }

// A route that needs a JSON body: the body's refusal, or the route's answer.
template <class Route>
Answer with_json_body(const ApiRequest& request, const ApiContext& context, const RequestOrigin& origin,
                      Route&& route) {
  auto body = read_json_body(request, context.settings.api_json_body_limit_bytes);
  if (!body) return error_answer(body.failure().status, body.failure().text, origin);
  return route(std::move(body).value());
}

}  // namespace

bool host_and_origin_allowed(const ApiRequest& request, const ApiContext& context) {
  return host_header_allowed(header_value(request, "Host"), context.port) &&
         context.origins.request_origin_allowed(header_value(request, "Origin"));
}

RoutedAnswer route_request(const ApiRequest& request, ApiContext& context) {
  const std::string& method = request.method;
  const std::string_view target = request.target;
  const auto question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const std::string_view query = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
  const RequestOrigin origin = header_value(request, "Origin");
  LocalState& state = *context.state;

  if (!host_and_origin_allowed(request, context)) return origin_refusal_answer();

  if (path == "/v1/commands") {
    if (!context.origins.is_local_ui_origin(origin)) return origin_refusal_answer();
    if (method == "OPTIONS") return preflight_answer(204, origin);
    if (method == "GET") return commands_answer(state, origin);
    return method_not_allowed(origin);
  }
  if (is_kick_route(path)) {
    return kick_route_answer({context.settings, context.origins, *context.kick, context.port}, request, path);
  }
  if (is_twitch_route(path)) {
    return twitch_route_answer({context.settings, context.origins, *context.twitch, context.data_folder}, request);
  }

  if (path == kEditorTranscriptionPath) {
    return editor_transcription_answer({context.settings, context.origins, context.engine_roots, *context.engine},
                                       request, query);
  }

  if (method == "OPTIONS") return preflight_answer(204, origin);

  if (method == "GET" && path == "/health") {
    return health_answer({context.settings, state, context.data_folder, context.engine_roots, context.port}, origin);
  }
  if (method == "GET" && path == "/v1/focus") {
    if (context.focus_main_window) context.focus_main_window();
    return json_answer(200, Json{{"focused", true}}, origin);
  }
  if (method == "GET" && path == "/v1/handshake/status") return handshake_status_answer(state, query, origin);
  if (method == "POST" && path == "/v1/handshake/ingest") {
    return with_json_body(request, context, origin, [&](const Json& body) {
      return handshake_ingest_answer({context.settings, state, context.focus_main_window}, body, origin);
    });
  }
  if (method == "GET" && path == "/v1/cut-jobs") return cut_jobs_answer(state, origin);
  if (method == "POST" && path == "/v1/webview-ready") return webview_ready_answer(state, origin);
  if (method == "POST" && path == "/v1/cut-download/install") {
    return cut_tools_install_answer({context.settings, context.data_folder, *context.tools}, origin);
  }
  if (method == "POST" && path == "/v1/cut-download") {
    return with_json_body(request, context, origin, [&](const Json& body) {
      const CutRouteContext cuts{context.settings, context.origins, state,           context.data_folder,
                                 *context.kick,    context.port,    *context.twitch, request.client_has_left};
      return cut_download_answer(cuts, body, origin);
    });
  }
  if (method == "POST" && path == "/v1/jobs") {
    return with_json_body(request, context, origin,
                          [&](const Json& body) { return job_intake_answer(state, context.origins, body, origin); });
  }

  if (path.size() > kJobsPrefix.size() && path.starts_with(kJobsPrefix)) {
    // Decoded, so the page's PUT of an escaped id meets the record its bridge publishes.
    const std::string job_id = percent_decode(path.substr(kJobsPrefix.size()));
    // Written back with replacement characters, ids that are not UTF-8 would name each other's records.
    if (!is_valid_utf8(job_id)) return error_answer(400, "Identificador de job inválido.", origin);
    if (method == "GET") return get_job_answer(state, job_id, origin);
    if (method == "PUT") {
      // Stored as text, never as a tree that costs many times the body.
      auto record = read_json_text(request, context.settings.api_json_body_limit_bytes);
      if (!record) return error_answer(record.failure().status, record.failure().text, origin);
      return put_job_answer(state, job_id, std::move(*record), origin);
    }
  }

  return error_answer(404, "Rota não encontrada.", origin);
}

}  // namespace varnet
