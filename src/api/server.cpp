#include "api/server.hpp"

#include "platform/sockets.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace varnet {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

using Clock = std::chrono::milliseconds;

// One client's connection. Every read and write has a deadline, so a silent
// or stalled client cannot hold its thread for ever; the connection runs its
// own I/O service on its own thread, so the code stays sequential.
class ClientStream {
 public:
  explicit ClientStream(platform::UniqueFd connection) : stream_(io_) {
    stream_.socket().assign(tcp::v4(), connection.get());
    connection.release();
  }

  // Starts one asynchronous operation and runs it to its end or deadline.
  template <class Start>
  boost::system::error_code run(Clock limit, Start&& start) {
    boost::system::error_code result;
    stream_.expires_after(limit);
    start(stream_, [&result](boost::system::error_code error, std::size_t) { result = error; });
    io_.restart();
    io_.run();
    return result;
  }

  int native_handle() { return stream_.socket().native_handle(); }

  void close_sending() {
    boost::system::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

 private:
  asio::io_context io_;
  beast::tcp_stream stream_;
};

ApiRequest request_of(const http::request_parser<http::string_body>& parser) {
  const auto& head = parser.get();
  ApiRequest request;
  request.method = std::string(head.method_string());
  request.target = std::string(head.target());
  for (const auto& field : head) {
    request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
  }
  return request;
}

void write_answer(ClientStream& client, Clock limit, const Answer& answer, unsigned version, bool head_only,
                  bool keep_alive) {
  http::response<http::string_body> response;
  response.version(version);
  response.result(answer.status);
  for (const auto& header : answer.headers) response.insert(header.name, header.value);
  response.body() = answer.body;
  response.keep_alive(keep_alive);
  response.prepare_payload();
  http::response_serializer<http::string_body> serializer{response};
  client.run(limit, [&](auto& stream, auto done) {
    if (head_only) {
      http::async_write_header(stream, serializer, std::move(done));
    } else {
      http::async_write(stream, serializer, std::move(done));
    }
  });
}

// False when the connection must close: the client went away, or the body
// broke off and only closing tells the client it is short.
bool write_streamed(ClientStream& client, Clock limit, StreamedAnswer& answer, unsigned version, bool head_only,
                    bool keep_alive) {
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
  const auto write_header = [&](auto& stream, auto done) {
    http::async_write_header(stream, serializer, std::move(done));
  };
  const auto write_more = [&](auto& stream, auto done) { http::async_write(stream, serializer, std::move(done)); };
  if (client.run(limit, write_header)) return false;
  if (head_only) return keep_alive;

  std::uint64_t sent = 0;
  for (;;) {
    auto piece = answer.body->next(client.native_handle());
    if (!piece) return false;
    if (piece->empty()) break;
    if (answer.length && piece->size() > *answer.length - sent) return false;
    sent += piece->size();
    response.body().data = piece->data();
    response.body().size = piece->size();
    const auto error = client.run(limit, write_more);
    if (error && error != http::error::need_buffer) return false;
  }
  if (answer.length && sent != *answer.length) return false;
  response.body().data = nullptr;
  response.body().more = false;
  return !client.run(limit, write_more) && keep_alive;
}

Answer internal_error(const ApiRequest& request) {
  return error_answer(500, "Erro interno do Varnet.", header_value(request, "Origin"));
}

void serve_requests(ClientStream& client, ApiContext& context) {
  const Clock idle{context.settings.api_idle_timeout_ms};
  const Clock io{context.settings.api_io_timeout_ms};
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(context.settings.api_body_limit_bytes);
    const auto head_error = client.run(
        idle, [&](auto& stream, auto done) { http::async_read_header(stream, buffer, parser, std::move(done)); });
    if (head_error == http::error::body_limit) {
      const auto& head = parser.get();
      const auto origin = head.find(http::field::origin) == head.end()
                              ? RequestOrigin{}
                              : RequestOrigin{std::string(head[http::field::origin])};
      write_answer(client, io, error_answer(413, "Corpo inválido.", origin), head.version(), false, false);
      return;
    }
    if (head_error) return;

    ApiRequest request = request_of(parser);
    bool body_failed = false;
    const auto read_rest = [&] {
      return client.run(io,
                        [&](auto& stream, auto done) { http::async_read(stream, buffer, parser, std::move(done)); });
    };
    request.read_body = [&]() -> std::optional<std::string> {
      if (!parser.is_done() && read_rest()) {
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
    if (!body_failed && !parser.is_done() && read_rest()) body_failed = true;
    bool keep_alive = parser.get().keep_alive() && !body_failed;
    const unsigned version = parser.get().version();
    const bool head_only = parser.get().method() == http::verb::head;
    if (auto* streamed = std::get_if<StreamedAnswer>(&answer)) {
      try {
        keep_alive = write_streamed(client, io, *streamed, version, head_only, keep_alive);
      } catch (...) {
        keep_alive = false;  // the head may be out already: only closing ends this answer
      }
    } else {
      write_answer(client, io, std::get<Answer>(answer), version, head_only, keep_alive);
    }
    if (!keep_alive) return;
  }
}

// A connection's thread ends here whatever happens in it: nothing that goes
// wrong with one client may end the agent.
void serve_connection(platform::UniqueFd connection, const std::shared_ptr<ApiContext>& context) {
  try {
    ClientStream client(std::move(connection));
    try {
      serve_requests(client, *context);
    } catch (...) {
    }
    client.close_sending();
  } catch (...) {
  }
}

}  // namespace

struct LocalApi::Listener {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::shared_ptr<ApiContext> context;
  std::thread accept_thread;

  void accept_loop() {
    for (;;) {
      auto accepted = platform::accept_connection(acceptor.native_handle());
      if (accepted.listener_stopped) return;
      if (!accepted.connection) {
        // Out of descriptors or a connection reset before it was taken: let some close.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      try {
        // Should the thread not start, its copy of the connection closes it.
        std::thread(serve_connection, std::move(accepted.connection), context).detach();
      } catch (const std::system_error& failure) {
        spdlog::error("[varnet] conexão recusada: {}", failure.what());
      }
    }
  }
};

Result<std::unique_ptr<LocalApi>, ApiStartFailure> LocalApi::start(ApiContext context) {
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
  platform::keep_from_children(listener->acceptor.native_handle());
  context.port = listener->acceptor.local_endpoint().port();
  listener->context = std::make_shared<ApiContext>(std::move(context));
  listener->accept_thread = std::thread([raw = listener.get()] { raw->accept_loop(); });
  return std::unique_ptr<LocalApi>(new LocalApi(std::move(listener)));
}

LocalApi::LocalApi(std::unique_ptr<Listener> listener) : listener_(std::move(listener)) {}

LocalApi::~LocalApi() {
  // Shutting the listening socket down wakes the blocked accept.
  platform::stop_accepting(listener_->acceptor.native_handle());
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
