#include "support/raw_http.hpp"

#include "core/text.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace varnet::testing {

std::optional<std::string> RawResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii_iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> RawResponse::header_names() const {
  std::vector<std::string> names;
  for (const auto& header : headers) names.push_back(header.first);
  return names;
}

RawConnection::RawConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    throw std::runtime_error("connect failed");
  }
  // Only a guard against a server that never answers: a 15 MiB exchange
  // through the speech engine has taken over 10 s on a busy CI machine.
  timeval timeout{30, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

RawConnection::~RawConnection() { ::close(fd_); }

void RawConnection::send(std::string_view bytes) {
  if (!try_send(bytes)) throw std::runtime_error("send failed");
}

bool RawConnection::try_send(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool RawConnection::fill() {
  char chunk[16384];
  const auto received = ::recv(fd_, chunk, sizeof chunk, 0);
  if (received <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(received));
  return true;
}

RawResponse RawConnection::read_response(bool to_head) {
  std::size_t end_of_head;
  while ((end_of_head = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) throw std::runtime_error("connection ended before an answer: [" + buffer_ + "]");
  }
  RawResponse response;
  const std::string head = buffer_.substr(0, end_of_head);
  buffer_.erase(0, end_of_head + 4);

  std::size_t line_end = head.find("\r\n");
  const std::string status_line = head.substr(0, line_end);
  response.status = static_cast<unsigned>(std::stoul(status_line.substr(status_line.find(' ') + 1, 3)));
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    response.headers.emplace_back(line.substr(0, colon), value);
  }

  if (!to_head && response.header("Transfer-Encoding") == "chunked") {
    for (;;) {
      std::size_t line_end_at;
      while ((line_end_at = buffer_.find("\r\n")) == std::string::npos) {
        if (!fill()) throw std::runtime_error("connection ended inside a chunked body");
      }
      const std::size_t size = std::stoul(buffer_.substr(0, line_end_at), nullptr, 16);
      while (buffer_.size() < line_end_at + 2 + size + 2) {
        if (!fill()) throw std::runtime_error("connection ended inside a chunked body");
      }
      response.body += buffer_.substr(line_end_at + 2, size);
      buffer_.erase(0, line_end_at + 2 + size + 2);
      if (size == 0) return response;
    }
  }

  const auto length = response.header("Content-Length");
  const std::size_t body_length = to_head || !length ? 0 : std::stoul(*length);
  while (buffer_.size() < body_length) {
    if (!fill()) throw std::runtime_error("connection ended inside a body");
  }
  response.body = buffer_.substr(0, body_length);
  buffer_.erase(0, body_length);
  return response;
}

void RawConnection::stop_sending() { ::shutdown(fd_, SHUT_WR); }

bool RawConnection::closed_by_server() {
  if (!buffer_.empty()) return false;
  char byte = 0;
  const auto received = ::recv(fd_, &byte, 1, 0);
  if (received > 0) {
    buffer_.push_back(byte);
    return false;
  }
  return received == 0 || errno != EAGAIN;  // a wait that ran out is no close
}

std::string make_request(std::string_view method, std::string_view target, std::uint16_t port,
                         const std::vector<std::string>& headers, std::optional<std::string> body) {
  std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  const bool own_host =
      std::any_of(headers.begin(), headers.end(), [](const std::string& h) { return h.starts_with("Host:"); });
  if (!own_host) request += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& header : headers) request += header + "\r\n";
  if (body) request += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  request += "\r\n";
  if (body) request += *body;
  return request;
}

RawResponse exchange(std::uint16_t port, std::string_view request_bytes, bool to_head) {
  RawConnection connection(port);
  connection.send(request_bytes);
  return connection.read_response(to_head);
}

}  // namespace varnet::testing
