#include "api/server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <spdlog/spdlog.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace varnet {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

void keep_from_children(int descriptor) { ::fcntl(descriptor, F_SETFD, ::fcntl(descriptor, F_GETFD) | FD_CLOEXEC); }

ApiRequest describe(const http::request_parser<http::string_body>& parser) {
  const auto& head = parser.get();
  ApiRequest request;
  request.method = std::string(head.method_string());
  request.target = std::string(head.target());
  for (const auto& field : head) {
    request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  return request;
}

void write_answer(tcp::socket& socket, const Answer& answer, unsigned version, bool head_only, bool keep_alive) {
  http::response<http::string_body> response;
  response.version(version);
  response.result(answer.status);
  for (const auto& header : answer.headers) response.insert(header.name, header.value);
  response.body() = answer.body;
  response.keep_alive(keep_alive);
  response.prepare_payload();
  boost::system::error_code ignored;
  http::response_serializer<http::string_body> serializer{response};
  if (head_only) {
    http::write_header(socket, serializer, ignored);
  } else {
    http::write(socket, serializer, ignored);
  }
}

// False when the connection must close: the client went away, or the body
// broke off and only closing tells the client it is short.
bool write_streamed(tcp::socket& socket, StreamedAnswer& answer, unsigned version, bool head_only, bool keep_alive) {
  http::response<http::buffer_body> response{static_cast<http::status>(answer.status), version};
  for (const auto& header : answer.headers) response.insert(header.name, header.value);
  if (answer.length) {
    response.content_length(*answer.length);
  } else if (version >= 11) {
    response.chunked(true);
  } else {
    keep_alive = false;  // HTTP/1.0 has no chunks: the end of the body is the end of the connection
  }
  response.keep_alive(keep_alive);
  response.body().data = nullptr;
  response.body().more = true;
  http::response_serializer<http::buffer_body> serializer{response};
  boost::system::error_code error;
  http::write_header(socket, serializer, error);
  if (error) return false;
  if (head_only) return keep_alive;

  std::uint64_t sent = 0;
  for (;;) {
    auto piece = answer.body->next(socket.native_handle());
    if (!piece) return false;
    if (piece->empty()) break;
    if (answer.length && piece->size() > *answer.length - sent) return false;
    sent += piece->size();
    response.body().data = piece->data();
    response.body().size = piece->size();
    http::write(socket, serializer, error);
    if (error == http::error::need_buffer) error = {};
    if (error) return false;
  }
  if (answer.length && sent != *answer.length) return false;
  response.body().data = nullptr;
  response.body().more = false;
  http::write(socket, serializer, error);
  return !error && keep_alive;
}

Answer internal_error(const ApiRequest& request) {
  return error_response(500, "Erro interno do Varnet.", header_value(request, "Origin"));
}

// The socket's I/O service must outlive it, and connections may outlive the
// listener that accepted them.
struct Connection {
  std::shared_ptr<asio::io_context> io;
  tcp::socket socket;
  std::shared_ptr<ApiContext> context;
};

void serve_requests(Connection& connection) {
  tcp::socket& socket = connection.socket;
  ApiContext& context = *connection.context;
  boost::beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    boost::system::error_code error;
    http::read_header(socket, buffer, parser, error);
    if (error) break;

    ApiRequest request = describe(parser);
    bool body_failed = false;
    request.read_body = [&]() -> std::optional<std::string> {
      boost::system::error_code read_error;
      if (!parser.is_done()) http::read(socket, buffer, parser, read_error);
      if (read_error) {
        body_failed = true;
        return std::nullopt;
      }
      return parser.get().body();
    };

    RoutedAnswer answer;
    try {
      answer = route_request(request, context);
    } catch (...) {
      answer = internal_error(request);
    }

    // A body the route did not need is read and dropped, so the connection
    // stays usable and closing it cannot reset the answer on its way out.
    if (!body_failed && !parser.is_done()) http::read(socket, buffer, parser, error);
    bool keep_alive = parser.get().keep_alive() && !body_failed && !error;
    const unsigned version = parser.get().version();
    const bool head_only = parser.get().method() == http::verb::head;
    if (auto* streamed = std::get_if<StreamedAnswer>(&answer)) {
      try {
        keep_alive = write_streamed(socket, *streamed, version, head_only, keep_alive);
      } catch (...) {
        keep_alive = false;  // the head may be out already: only closing ends this answer
      }
    } else {
      write_answer(socket, std::get<Answer>(answer), version, head_only, keep_alive);
    }
    if (!keep_alive) break;
  }
}

// A connection's thread ends here whatever happens in it: nothing that goes
// wrong with one client may end the agent.
void serve_connection(Connection connection) {
  try {
    serve_requests(connection);
  } catch (...) {
  }
  boost::system::error_code ignored;
  connection.socket.shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace

struct LocalApi::Listener {
  std::shared_ptr<asio::io_context> io = std::make_shared<asio::io_context>();
  tcp::acceptor acceptor{*io};
  std::shared_ptr<ApiContext> context;
  std::thread accept_thread;

  void accept_loop() {
    for (;;) {
      boost::system::error_code error;
      tcp::socket socket{*io};
      acceptor.accept(socket, error);
      if (error == asio::error::invalid_argument || error == asio::error::bad_descriptor) return;  // stopped
      if (error) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // out of descriptors: let some close
        continue;
      }
      keep_from_children(socket.native_handle());
      try {
        std::thread(serve_connection, Connection{io, std::move(socket), context}).detach();
      } catch (const std::system_error& failure) {
        spdlog::error("[varnet] conexão recusada: {}", failure.what());
      }
    }
  }
};

std::variant<std::unique_ptr<LocalApi>, ApiStartFailure> LocalApi::start(ApiContext context) {
  auto listener = std::make_unique<Listener>();
  boost::system::error_code error;
  const auto address = asio::ip::make_address(context.settings.api_host, error);
  if (error) return ApiStartFailure{error.message()};
  const tcp::endpoint endpoint{address, context.settings.api_port};
  listener->acceptor.open(endpoint.protocol(), error);
  // Connections of an earlier run waiting out TIME_WAIT must not keep the
  // port; a second listener is still refused.
  if (!error) listener->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) listener->acceptor.bind(endpoint, error);
  if (!error) listener->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return ApiStartFailure{error.message(), error == asio::error::address_in_use};
  keep_from_children(listener->acceptor.native_handle());
  context.port = listener->acceptor.local_endpoint().port();
  listener->context = std::make_shared<ApiContext>(std::move(context));
  listener->accept_thread = std::thread([raw = listener.get()] { raw->accept_loop(); });
  return std::unique_ptr<LocalApi>(new LocalApi(std::move(listener)));
}

LocalApi::LocalApi(std::unique_ptr<Listener> listener) : listener_(std::move(listener)) {}

LocalApi::~LocalApi() {
  // Shutting the listening socket down wakes the blocked accept.
  ::shutdown(listener_->acceptor.native_handle(), SHUT_RDWR);
  listener_->accept_thread.join();
  boost::system::error_code ignored;
  listener_->acceptor.close(ignored);
}

std::uint16_t LocalApi::port() const { return listener_->context->port; }

void report_port_failure(std::uint16_t port, const ApiStartFailure& failure) {
  std::fprintf(stderr, "[varnet] não foi possível abrir a porta %u: %s\n", static_cast<unsigned>(port),
               failure.reason.c_str());
}

}  // namespace varnet
