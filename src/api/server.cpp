#include "api/server.hpp"

#include "api/connection_table.hpp"
#include "api/request_head.hpp"
#include "platform/memory.hpp"
#include "platform/sockets.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace varnet {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

using Clock = std::chrono::milliseconds;

// One client's connection, read and written by its own thread in place.
// Every operation has a deadline, so a silent or stalled client cannot hold
// its thread for ever, and the connection holds no descriptor but its socket.
class ClientStream {
 public:
  explicit ClientStream(platform::UniqueFd connection) : connection_(std::move(connection)) {}

  // Until done_receiving, no read goes past `deadline`, however fast the
  // client sends: a request cannot be stretched without end.
  void receive_by(platform::Deadline deadline) { receiving_until_ = deadline; }
  void done_receiving() { receiving_until_ = platform::Deadline::max(); }

  // Runs one operation of Beast on this stream to its end or its deadline.
  template <class Operation>
  boost::system::error_code run(Clock limit, Operation&& operation) {
    deadline_ = std::chrono::steady_clock::now() + limit;
    boost::system::error_code result;
    operation(*this, result);
    return result;
  }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& error) {
    if (expired(error)) return 0;
    // Looked at before every read, not only when one would wait.
    const platform::Deadline deadline = std::min(deadline_, receiving_until_);
    if (std::chrono::steady_clock::now() >= deadline) return finish({0, platform::TransferEnd::deadline}, error);
    const asio::mutable_buffer into = first_piece(buffers);
    return finish(platform::receive_some(connection_.get(), {static_cast<char*>(into.data()), into.size()}, deadline),
                  error);
  }

  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, boost::system::error_code& error) {
    if (expired(error)) return 0;
    // Gathered, as the head and the body of an answer go out in one packet.
    std::vector<platform::Piece> pieces;
    for (auto it = asio::buffer_sequence_begin(buffers);
         it != asio::buffer_sequence_end(buffers) && pieces.size() < kMostPieces; ++it) {
      const asio::const_buffer piece = *it;
      pieces.emplace_back(static_cast<const char*>(piece.data()), piece.size());
    }
    const std::size_t sent = finish(platform::send_some(connection_.get(), pieces, deadline_), error);
    sent_ += sent;
    return sent;
  }

  // Bytes written so far, interim answers included.
  std::uint64_t sent() const { return sent_; }

  // The forms without an error code that Beast's stream concepts ask for.
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code error;
    const auto taken = read_some(buffers, error);
    if (error) throw boost::system::system_error(error);
    return taken;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    boost::system::error_code error;
    const auto sent = write_some(buffers, error);
    if (error) throw boost::system::system_error(error);
    return sent;
  }

  int native_handle() const { return connection_.get(); }

  // While a route works and nothing else is written, an HTTP/1.1 client that
  // stopped sending may be sent an interim answer to find out whether it
  // still reads. Where none may be sent, the end of its sending side is
  // taken as its end.
  void allow_probes(bool allowed) {
    const std::lock_guard lock(probe_mutex_);
    probes_allowed_ = allowed;
  }

  // Whether the client closed or reset its connection. One that only shut
  // its sending side still waits for the answer; its system takes a
  // 100 Continue quietly, where a closed connection answers it with a reset.
  // A client that cannot be asked would otherwise look half-closed for ever,
  // its work running to its time limit for nobody.
  bool has_left() {
    const auto peer = platform::peer_state(connection_.get());
    if (peer != platform::PeerState::sending_ended) return peer == platform::PeerState::left;
    const std::lock_guard lock(probe_mutex_);
    if (!probes_allowed_) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_probe_ < kProbeInterval) return false;
    last_probe_ = now;
    const platform::Piece probe[] = {kProbe};
    if (platform::send_some(connection_.get(), probe, now).end == platform::TransferEnd::failed) return true;
    return platform::peer_state(connection_.get()) == platform::PeerState::left;
  }

  void close_sending() { platform::stop_sending(connection_.get()); }

 private:
  static constexpr std::size_t kMostPieces = 64;  // well under the system's IOV_MAX
  static constexpr std::string_view kProbe = "HTTP/1.1 100 Continue\r\n\r\n";
  static constexpr std::chrono::seconds kProbeInterval{1};

  template <class Buffers>
  static asio::mutable_buffer first_piece(const Buffers& buffers) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      const asio::mutable_buffer piece = *it;
      if (piece.size() > 0) return piece;
    }
    return {};
  }

  // A client that let a deadline pass gets nothing more, not even an answer
  // to the request it did not finish sending.
  bool expired(boost::system::error_code& error) const {
    if (expired_) error = beast::error::timeout;
    return expired_;
  }

  std::size_t finish(platform::Transferred transferred, boost::system::error_code& error) {
    switch (transferred.end) {
      case platform::TransferEnd::none: error = {}; break;
      // Beast takes exactly this code for the end of the stream.
      case platform::TransferEnd::peer_closed: error = asio::error::eof; break;
      case platform::TransferEnd::deadline:
        error = beast::error::timeout;
        expired_ = true;
        break;
      case platform::TransferEnd::failed: error = asio::error::connection_reset; break;
    }
    return transferred.bytes;
  }

  platform::UniqueFd connection_;
  platform::Deadline deadline_{};
  platform::Deadline receiving_until_ = platform::Deadline::max();
  bool expired_ = false;
  std::uint64_t sent_ = 0;
  std::mutex probe_mutex_;
  bool probes_allowed_ = false;
  std::chrono::steady_clock::time_point last_probe_{};
};

// Whether the answer went out whole. The body moves into the response: a
// clip is held once while it is sent.
bool write_answer(ClientStream& client, Clock limit, Answer& answer, unsigned version, bool head_only,
                  bool keep_alive) {
  http::response<http::string_body> response;
  response.version(version);
  response.result(answer.status);
  for (const auto& header : answer.headers) response.insert(header.name, header.value);
  response.body() = std::move(answer.body);
  response.keep_alive(keep_alive);
  response.prepare_payload();
  http::response_serializer<http::string_body> serializer{response};
  return !client.run(limit, [&](auto& stream, auto& error) {
    if (head_only) {
      http::write_header(stream, serializer, error);
    } else {
      http::write(stream, serializer, error);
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
  const auto write_header = [&](auto& stream, auto& error) { http::write_header(stream, serializer, error); };
  const auto write_more = [&](auto& stream, auto& error) { http::write(stream, serializer, error); };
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

// The text of the exception being handled.
std::string handled_failure_text() {
  try {
    throw;
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "exceção sem texto";
  }
}

// Called while an exception is handled. The query stays out of the log, as
// it may carry a video's id.
void log_failure(std::string_view method, std::string_view target) {
  spdlog::error("[api] falha em {} {}: {}", method, target.substr(0, target.find('?')), handled_failure_text());
}

Answer plain_answer(unsigned status, std::string text) {
  return Answer{status, {{"Content-Type", "text/plain; charset=UTF-8"}}, std::move(text)};
}

using RequestParser = http::request_parser<http::string_body>;

// The answer a head that could not be taken still gets; none when the client
// left or let the deadline pass.
std::optional<Answer> head_refusal(boost::system::error_code error, const RequestParser& parser,
                                   const ApiContext& context) {
  if (error == http::error::body_limit) {
    // The size of a body is no answer for a page or a host name that may not even learn the agent is there.
    const ApiRequest request = request_from_head(parser.get());
    if (!host_and_origin_allowed(request, context)) return origin_refusal_answer();
    return error_answer(413, "Corpo inválido.", header_value(request, "Origin"));
  }
  if (error == http::error::header_limit) return plain_answer(431, "Cabeçalho da requisição grande demais.");
  const bool malformed = error.category() == http::make_error_code(http::error::end_of_stream).category() &&
                         error != http::error::end_of_stream && error != http::error::partial_message;
  if (malformed) return plain_answer(400, "Requisição inválida.");
  return std::nullopt;
}

// The parser is given at most `limit` bytes at a time, so a chunk line or a
// trailer section that does not end within them stops it: each is bounded
// however it arrives. While it waits for the rest of one, each byte is
// looked at once, since Beast would wait for the CR of a bare LF until the
// deadline.
class ChunkLines {
 public:
  explicit ChunkLines(std::size_t limit) : limit_(limit) {}

  std::size_t window(std::size_t pending) const { return std::min(pending, limit_); }

  // Whether the parser may wait for the rest of what it stopped at, the
  // start of `rest`.
  bool may_wait(std::string_view rest) {
    if (rest.size() >= limit_) return false;
    for (; checked_ < rest.size(); ++checked_) {
      if (rest[checked_] == '\n' && (checked_ == 0 || rest[checked_ - 1] != '\r')) return false;
    }
    return true;
  }
  // The parser took what was waiting: what follows has not been looked at.
  void moved_on() { checked_ = 0; }

 private:
  std::size_t limit_;
  std::size_t checked_ = 0;
};

enum class BodyUse { keep, drop };

// Reads the rest of the request's body into the parser, or through it when
// no route wants it, so that a dropped body costs no more than one read.
boost::system::error_code read_rest(ClientStream& client, beast::flat_buffer& buffer, RequestParser& parser,
                                    const Settings& settings, BodyUse use) {
  constexpr std::size_t kReadSize = 64 * 1024;
  parser.eager(true);
  ChunkLines lines(settings.api_chunk_line_limit_bytes);
  return client.run(Clock{settings.api_io_timeout_ms}, [&](auto& stream, auto& error) {
    while (!parser.is_done()) {
      if (buffer.size() > 0) {
        const std::size_t fed = parser.chunked() ? lines.window(buffer.size()) : buffer.size();
        const std::size_t taken = parser.put(asio::const_buffer(buffer.data().data(), fed), error);
        buffer.consume(taken);
        if (use == BodyUse::drop) parser.get().body().clear();
        if (error && error != http::error::need_more) return;
        error = {};
        if (parser.is_done()) return;
        if (taken > 0) {
          lines.moved_on();
          if (buffer.size() > 0) continue;  // the rest may parse now
        } else if (parser.chunked() && !lines.may_wait({static_cast<const char*>(buffer.data().data()), fed})) {
          error = http::error::bad_chunk;
          return;
        }
      }
      buffer.commit(stream.read_some(buffer.prepare(kReadSize), error));
      if (error) return;
    }
  });
}

bool expects_continue(const RequestParser& parser) {
  const auto& head = parser.get();
  const auto expect = head.find(http::field::expect);
  return head.version() >= 11 && expect != head.end() && beast::iequals(expect->value(), "100-continue");
}

boost::system::error_code write_continue(ClientStream& client, Clock limit) {
  http::response<http::empty_body> go_on{http::status::continue_, 11};
  return client.run(limit, [&](auto& stream, auto& error) { http::write(stream, go_on, error); });
}

RoutedAnswer answer_of(const ApiRequest& request, ApiContext& context) {
  try {
    return route_request(request, context);
  } catch (...) {
    log_failure(request.method, request.target);
    return internal_error(request);
  }
}

// Whether the answer went out whole and the connection may carry the next request.
bool write_routed(ClientStream& client, Clock limit, RoutedAnswer& answer, const RequestParser& parser,
                  bool keep_alive) {
  const unsigned version = parser.get().version();
  const bool head_only = parser.get().method() == http::verb::head;
  if (auto* streamed = std::get_if<StreamedAnswer>(&answer)) {
    return write_streamed(client, limit, *streamed, version, head_only, keep_alive);
  }
  return write_answer(client, limit, std::get<Answer>(answer), version, head_only, keep_alive) && keep_alive;
}

// Memory freed on many threads at once stays resident, spread over their
// allocator pools, unless given back: done once a request that held a large
// body or answer has let go of it.
class LargeBodies {
 public:
  LargeBodies() = default;
  LargeBodies(const LargeBodies&) = delete;
  LargeBodies& operator=(const LargeBodies&) = delete;
  ~LargeBodies() {
    if (seen_) platform::give_back_free_memory();
  }

  void held(std::size_t bytes) { seen_ = seen_ || bytes >= kLarge; }

 private:
  static constexpr std::size_t kLarge = 1024 * 1024;
  bool seen_ = false;
};

// Answers one request whose head is read; false when the connection must close.
bool serve_request(ClientStream& client, beast::flat_buffer& buffer, RequestParser& parser, ApiContext& context) {
  LargeBodies large;  // the last to go, after the body and the answer
  const Clock io{context.settings.api_io_timeout_ms};
  ApiRequest request = request_from_head(parser.get());
  bool body_failed = false;
  request.read_body = [&](std::uint64_t route_limit) -> Result<std::string, BodyFailure> {
    const std::uint64_t most = std::min(route_limit, context.settings.api_body_limit_bytes);
    if (!parser.is_done()) {
      // Refused before a byte of it is kept or the client is told to send it;
      // read through after the answer, as a body no route needed.
      if (const auto declared = parser.content_length(); declared && *declared > most) {
        return BodyFailure::too_large;
      }
      parser.body_limit(most);
      if (expects_continue(parser) && write_continue(client, io)) {
        body_failed = true;
        return BodyFailure::unreadable;
      }
      if (const auto error = read_rest(client, buffer, parser, context.settings, BodyUse::keep)) {
        body_failed = true;
        return error == http::error::body_limit ? BodyFailure::too_large : BodyFailure::unreadable;
      }
    }
    if (parser.get().body().size() > most) return BodyFailure::too_large;
    large.held(parser.get().body().size());
    return std::move(parser.get().body());
  };
  request.client_has_left = [&client] { return client.has_left(); };
  client.allow_probes(parser.get().version() >= 11);  // HTTP/1.0 has no interim answers
  RoutedAnswer answer = answer_of(request, context);
  client.allow_probes(false);
  client.done_receiving();
  if (const auto* whole = std::get_if<Answer>(&answer)) large.held(whole->body.size());

  const bool body_left = !body_failed && !parser.is_done();
  // A client still waiting for 100 Continue keeps the body no route needed;
  // only closing tells it so.
  const bool body_withheld = body_left && expects_continue(parser);
  const bool keep_alive = parser.get().keep_alive() && !body_failed && !body_withheld;
  const bool usable = write_routed(client, io, answer, parser, keep_alive);
  // A body the route did not need is read and dropped after the answer, so a
  // slow sender cannot hold the answer back, the connection stays usable,
  // and closing it cannot reset the answer on its way out.
  if (body_left && !body_withheld && read_rest(client, buffer, parser, context.settings, BodyUse::drop)) {
    return false;
  }
  return usable;
}

void serve_requests(ClientStream& client, ApiContext& context) {
  const Clock idle{context.settings.api_idle_timeout_ms};
  const Clock io{context.settings.api_io_timeout_ms};
  beast::flat_buffer buffer;
  for (;;) {
    RequestParser parser;
    parser.header_limit(context.settings.api_head_limit_bytes);
    parser.body_limit(context.settings.api_body_limit_bytes);
    client.receive_by(std::chrono::steady_clock::now() + Clock{context.settings.api_request_limit_ms});
    const auto head_error =
        client.run(idle, [&](auto& stream, auto& error) { http::read_header(stream, buffer, parser, error); });
    if (head_error) {
      if (auto refusal = head_refusal(head_error, parser, context)) {
        write_answer(client, io, *refusal, parser.get().version(), false, false);
      }
      return;
    }
    if (body_end_unknown(parser.get(), parser.chunked())) {
      Answer refusal = plain_answer(400, "Requisição inválida.");
      write_answer(client, io, refusal, parser.get().version(), false, false);
      return;
    }
    const std::uint64_t sent_before = client.sent();
    try {
      if (!serve_request(client, buffer, parser, context)) return;
    } catch (...) {
      const auto& head = parser.get();
      log_failure(head.method_string(), head.target());
      // Once part of an answer is out, only closing tells the client it is short.
      if (client.sent() == sent_before) {
        Answer failed = internal_error(request_from_head(head));
        write_answer(client, io, failed, head.version(), head.method() == http::verb::head, false);
      }
      return;
    }
  }
}

// A connection's thread ends here whatever happens in it: nothing that goes
// wrong with one client may end the agent.
void serve_connection(platform::UniqueFd connection, ConnectionTable::Entry entry,
                      std::shared_ptr<ApiContext> context) {
  {
    ClientStream client(std::move(connection));
    try {
      serve_requests(client, *context);
    } catch (...) {
      spdlog::error("[api] conexão encerrada por falha: {}", handled_failure_text());
    }
    client.close_sending();
    entry.free_place();
  }
  // The last one to let go of the routes' state may be this thread: that
  // too happens before the thread stops counting.
  context.reset();
}

// A connection costs its socket and, for the Kick proxy, upstream ones; the
// window, files and child processes need the rest of the descriptors, and
// past the cap a client still gets its refusal instead of waiting unaccepted.
std::size_t connection_cap(const Settings& settings) {
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(settings.api_max_connections, platform::descriptor_limit() / 4));
}

std::string busy_answer() {
  const std::string text = "O Varnet está atendendo conexões demais; tente de novo.";
  return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: " +
         std::to_string(text.size()) + "\r\nRetry-After: 1\r\nConnection: close\r\n\r\n" + text;
}

}  // namespace

struct LocalApi::Listener {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::shared_ptr<ApiContext> context;
  std::shared_ptr<ConnectionTable> connections;
  std::string busy = busy_answer();
  std::thread accept_thread;
  std::optional<bool> stopped;  // once stopped: whether every connection's thread ended in time

  void accept_loop() {
    for (;;) {
      auto accepted = platform::accept_connection(acceptor.native_handle());
      if (accepted.listener_stopped) return;
      if (!accepted.connection) {
        // Out of descriptors or a connection reset before it was taken: let some close.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (!connections->has_room()) {
        platform::send_and_close(std::move(accepted.connection), busy);
        continue;
      }
      try {
        // Should the thread not start, its copies of the connection and the entry close and free them.
        ConnectionTable::Entry entry(connections, accepted.connection.get());
        std::thread(serve_connection, std::move(accepted.connection), std::move(entry), context).detach();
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
  // Request bodies, answers and records of a MiB and more are what the agent holds most of.
  platform::map_large_blocks_apart();
  context.port = listener->acceptor.local_endpoint().port();
  listener->connections = std::make_shared<ConnectionTable>(connection_cap(context.settings));
  listener->context = std::make_shared<ApiContext>(std::move(context));
  listener->accept_thread = std::thread([raw = listener.get()] { raw->accept_loop(); });
  return std::unique_ptr<LocalApi>(new LocalApi(std::move(listener)));
}

LocalApi::LocalApi(std::unique_ptr<Listener> listener) : listener_(std::move(listener)) {}

bool LocalApi::stop() {
  Listener& listener = *listener_;
  if (listener.stopped) return *listener.stopped;
  // Shutting the listening socket down wakes the blocked accept.
  platform::stop_accepting(listener.acceptor.native_handle());
  listener.accept_thread.join();
  boost::system::error_code ignored;
  listener.acceptor.close(ignored);
  listener.connections->stop();
  listener.stopped =
      listener.connections->wait_for_threads(std::chrono::milliseconds(listener.context->settings.api_stop_limit_ms));
  return *listener.stopped;
}

LocalApi::~LocalApi() { static_cast<void>(stop()); }

std::uint16_t LocalApi::port() const { return listener_->context->port; }

void report_port_failure(std::uint16_t port, const ApiStartFailure& failure) {
  std::fprintf(stderr, "[varnet] não foi possível abrir a porta %u: %s\n", static_cast<unsigned>(port),
               failure.reason.c_str());
}

}  // namespace varnet
