#pragma once
// One outgoing HTTP request on libcurl, read the way a proxy needs it: the
// response head first, then the body piece by piece, never more than a
// bounded amount held at once. Redirects are never followed.

#include "core/result.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnet {

// Connections, TLS sessions and name look-ups kept between the transfers of
// one client, so that its requests to one host reuse a connection.
class HttpConnectionShare {
 public:
  // Absent when libcurl cannot make one.
  static std::shared_ptr<HttpConnectionShare> create();
  ~HttpConnectionShare();
  HttpConnectionShare(const HttpConnectionShare&) = delete;
  HttpConnectionShare& operator=(const HttpConnectionShare&) = delete;

 private:
  friend class HttpTransfer;
  struct State;
  explicit HttpConnectionShare(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

struct HttpClientConfig {
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds total_timeout{30000};  // the whole body included
  std::string user_agent;
  bool https_only = true;
  // Test seams, empty in the product: a CURLOPT_CONNECT_TO entry
  // ("HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT") and a CA file used in
  // place of the system's certificates.
  std::string connect_to;
  std::string ca_file;
  // Shared by the transfers of one client; none keeps nothing between them.
  std::shared_ptr<HttpConnectionShare> connections;
};

struct HttpField {
  std::string name;
  std::string value;
};

// One part of a multipart/form-data body. The bytes are shared, not copied,
// so a large file part costs no second buffer.
struct FormPart {
  std::string name;
  std::shared_ptr<const std::string> data;
  std::string file_name;     // empty: a plain field
  std::string content_type;  // empty: none declared
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpField> headers;  // sent in this order, after the client's own Host and User-Agent
  std::optional<std::string> body;
  // When not empty, the body is this form in this order, sent without
  // waiting for a "100 Continue", and `body` is not used.
  std::vector<FormPart> form;
  // When set, ends the transfer with Cancelled; the agent's end always does,
  // without waiting for a name lookup under way.
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpHead {
  unsigned status = 0;
  std::vector<HttpField> fields;  // of the final response, in arrival order, values as sent
  std::optional<std::uint64_t> content_length;

  // The first value of the named field (ASCII case-insensitive).
  std::optional<std::string> first(std::string_view name) const;
};

enum class HttpFailure {
  Setup,      // the client could not be built
  Form,       // the multipart body could not be built
  Transport,  // connection, TLS, protocol or read error
  TimedOut,
  Cancelled,  // by the request's flag, the agent's end or the hang-up of the watched socket
  TooLarge,   // more body than the caller's cap
};

class HttpTransfer {
 public:
  // Sends the request and returns once the final response head is in. The
  // transfer is held paused at the first body byte until the caller reads.
  static Result<HttpTransfer, HttpFailure> open(const HttpClientConfig& config, const HttpRequest& request);

  const HttpHead& head() const;

  // The next piece of the body; empty at its end. While it waits, a hang-up
  // of `watched_socket` (the peer closed it) cancels the transfer.
  Result<std::string, HttpFailure> read_some(int watched_socket = -1);

  // The whole body, or TooLarge as soon as it passes `cap` bytes.
  Result<std::string, HttpFailure> read_all(std::size_t cap);

  HttpTransfer(HttpTransfer&&) noexcept;
  HttpTransfer& operator=(HttpTransfer&&) noexcept;
  ~HttpTransfer();  // drops the connection: an unfinished transfer stops

 private:
  struct State;
  explicit HttpTransfer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace varnet
