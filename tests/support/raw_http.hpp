#pragma once
// A plain-socket HTTP/1.1 client for route tests: the exact bytes go out and
// the answer comes back with its headers in the order they were sent.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnet::testing {

struct RawResponse {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_names() const;
};

class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  void send(std::string_view bytes);
  // The same, false when the server stopped taking them (it answered and closed).
  bool try_send(std::string_view bytes);
  // Reads one answer; an answer to HEAD has no body whatever its length says.
  RawResponse read_response(bool to_head = false);
  // Shuts the sending side only: the server reads the end of the stream and
  // can still answer.
  void stop_sending();
  // True when the server has closed its side and nothing more is buffered;
  // false when it sends more or the wait runs out.
  bool closed_by_server();

 private:
  bool fill();
  int fd_ = -1;
  std::string buffer_;
};

// Builds a request with the Host header of the port (unless `headers` has
// its own) and a Content-Length when there is a body; `headers` are raw
// "Name: value" lines.
std::string make_request(std::string_view method, std::string_view target, std::uint16_t port,
                         const std::vector<std::string>& headers = {}, std::optional<std::string> body = {});

// One request on a fresh connection.
RawResponse exchange(std::uint16_t port, std::string_view request_bytes, bool to_head = false);

}  // namespace varnet::testing
