#include "support/fake_https_upstream.hpp"

#include "core/text.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <poll.h>
#include <sys/socket.h>

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace varnet::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

std::optional<std::string> UpstreamRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii_iequals(key, name)) return value;
  }
  return std::nullopt;
}

UpstreamReply file_reply(const std::string& bytes, const std::string& content_type,
                         const std::optional<std::string>& range) {
  UpstreamReply reply;
  reply.headers = {{"Content-Type", content_type}, {"Accept-Ranges", "bytes"}};
  if (!range || !range->starts_with("bytes=")) {
    reply.body = bytes;
    return reply;
  }
  const std::string spec = range->substr(6);
  const auto dash = spec.find('-');
  std::size_t first = 0;
  std::size_t last = bytes.size() - 1;
  if (dash == 0) {
    first = bytes.size() - std::min<std::size_t>(std::stoull(spec.substr(1)), bytes.size());
  } else {
    first = std::stoull(spec.substr(0, dash));
    if (dash + 1 < spec.size()) last = std::min<std::size_t>(std::stoull(spec.substr(dash + 1)), last);
  }
  if (first >= bytes.size()) {
    reply.status = 416;
    reply.headers.push_back({"Content-Range", "bytes */" + std::to_string(bytes.size())});
    return reply;
  }
  reply.status = 206;
  reply.headers.push_back({"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                std::to_string(bytes.size())});
  reply.body = bytes.substr(first, last - first + 1);
  return reply;
}

UpstreamReply broken_off_reply(const std::string& bytes) {
  return UpstreamReply{200,
                       {{"Content-Length", std::to_string(bytes.size())}},
                       bytes.substr(0, bytes.size() / 2),
                       UpstreamReply::Framing::Close};
}

namespace {

std::string status_line(unsigned status) {
  return "HTTP/1.1 " + std::to_string(status) + " " +
         std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\r\n";
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string type_of(const std::filesystem::path& path) {
  const auto ending = path.extension();
  if (ending == ".m3u8") return "application/vnd.apple.mpegurl";
  if (ending == ".ts") return "video/mp2t";
  if (ending == ".m4s") return "video/iso.segment";
  if (ending == ".mp4") return "video/mp4";
  return "application/octet-stream";
}

}  // namespace

struct FakeHttpsUpstream::Impl {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread accept_thread;
  std::atomic<bool> stopping{false};
  std::atomic<int> hang_ups{0};

  mutable std::mutex mutex;  // guards everything below
  std::map<std::string, UpstreamHandler> routes;
  std::vector<std::pair<std::string, std::filesystem::path>> folders;
  std::vector<UpstreamRequest> requests;
  std::vector<std::thread> connections;
  std::set<int> open_sockets;

  UpstreamReply answer(const UpstreamRequest& request) {
    UpstreamHandler handler;
    std::vector<std::pair<std::string, std::filesystem::path>> roots;
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      if (const auto found = routes.find(request.path()); found != routes.end()) handler = found->second;
      roots = folders;
    }
    if (handler) return handler(request);
    const std::string path = request.path();
    for (const auto& [prefix, folder] : roots) {
      if (!path.starts_with(prefix)) continue;
      const auto file = folder / path.substr(prefix.size());
      if (std::filesystem::is_regular_file(file))
        return file_reply(read_file(file), type_of(file), request.header("Range"));
    }
    return UpstreamReply{404, {{"Content-Type", "text/plain"}}, "not here"};
  }

  // Waits until the client closes its side, or the server stops.
  void hold(int socket) {
    while (!stopping) {
      pollfd watch{socket, POLLIN | POLLRDHUP, 0};
      if (::poll(&watch, 1, 50) > 0) {
        char byte;
        if (::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0 || (watch.revents & (POLLRDHUP | POLLHUP))) {
          ++hang_ups;
          return;
        }
      }
    }
  }

  void serve(tcp::socket raw) {
    const int fd = raw.native_handle();
    // The head and the body go out in two writes; Nagle's wait for the client's
    // delayed ACK would add 40 ms to every answer.
    boost::system::error_code ignored;
    raw.set_option(tcp::no_delay(true), ignored);
    {
      std::lock_guard lock(mutex);
      open_sockets.insert(fd);
    }
    asio::ssl::stream<tcp::socket> stream(std::move(raw), tls);
    boost::system::error_code error;
    stream.handshake(asio::ssl::stream_base::server, error);
    boost::beast::flat_buffer buffer;
    while (!error && !stopping) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(boost::none);
      http::read(stream, buffer, parser, error);
      if (error) break;
      UpstreamRequest request;
      request.method = std::string(parser.get().method_string());
      request.target = std::string(parser.get().target());
      for (const auto& field : parser.get()) {
        request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      request.body = parser.get().body();
      const UpstreamReply reply = answer(request);

      std::string head = status_line(reply.status);
      for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
      if (reply.framing == UpstreamReply::Framing::Length)
        head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      if (reply.framing == UpstreamReply::Framing::Chunked) head += "Transfer-Encoding: chunked\r\n";
      if (reply.framing == UpstreamReply::Framing::Close) head += "Connection: close\r\n";
      head += "\r\n";
      asio::write(stream, asio::buffer(head), error);
      const std::size_t sent = std::min(reply.body.size(), reply.stall_after.value_or(reply.body.size()));
      if (reply.framing == UpstreamReply::Framing::Chunked) {
        std::ostringstream chunk;
        chunk << std::hex << sent << "\r\n" << reply.body.substr(0, sent) << "\r\n";
        if (!reply.stall_after) chunk << "0\r\n\r\n";
        if (!error && sent > 0) asio::write(stream, asio::buffer(chunk.str()), error);
      } else if (!error) {
        asio::write(stream, asio::buffer(reply.body.data(), sent), error);
      }
      if (reply.stall_after) {
        if (!error) hold(fd);
        break;
      }
      if (reply.framing == UpstreamReply::Framing::Close) break;
    }
    stream.shutdown(error);
    {
      std::lock_guard lock(mutex);
      open_sockets.erase(fd);
    }
  }

  void accept_loop() {
    while (!stopping) {
      boost::system::error_code error;
      tcp::socket socket{io};
      acceptor.accept(socket, error);
      if (error) return;
      std::lock_guard lock(mutex);
      connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }
};

FakeHttpsUpstream::FakeHttpsUpstream(const TestCertificates& certificates) : impl_(std::make_unique<Impl>()) {
  impl_->tls.use_certificate_chain_file(certificates.cert_file.string());
  impl_->tls.use_private_key_file(certificates.key_file.string(), asio::ssl::context::pem);
  const tcp::endpoint endpoint{asio::ip::make_address("127.0.0.1"), 0};
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->accept_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

FakeHttpsUpstream::~FakeHttpsUpstream() {
  impl_->stopping = true;
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  impl_->accept_thread.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(impl_->mutex);
    for (const int fd : impl_->open_sockets) ::shutdown(fd, SHUT_RDWR);
    connections.swap(impl_->connections);
  }
  for (auto& connection : connections) connection.join();
}

void FakeHttpsUpstream::route(const std::string& path, UpstreamHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::move(handler);
}

void FakeHttpsUpstream::serve_folder(const std::string& prefix, const std::filesystem::path& folder) {
  std::lock_guard lock(impl_->mutex);
  impl_->folders.emplace_back(prefix, folder);
}

std::uint16_t FakeHttpsUpstream::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeHttpsUpstream::connect_to() const { return "::127.0.0.1:" + std::to_string(port()); }

std::vector<UpstreamRequest> FakeHttpsUpstream::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

int FakeHttpsUpstream::hang_ups() const { return impl_->hang_ups; }

}  // namespace varnet::testing
