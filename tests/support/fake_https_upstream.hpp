#pragma once
// An HTTPS server on 127.0.0.1 standing in for a remote host. The client
// reaches it under the remote host's own name through CURLOPT_CONNECT_TO
// (`connect_to()`), so the product's https and host rules stay as they are.
// Replies are written byte for byte as given, so tests can send what a
// well-behaved server would not.

#include "support/test_certificates.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnet::testing {

struct UpstreamRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;

  std::string path() const { return target.substr(0, target.find('?')); }
  std::optional<std::string> header(std::string_view name) const;
};

struct UpstreamReply {
  enum class Framing { Length, Chunked, Close };
  UpstreamReply() = default;
  UpstreamReply(unsigned status_, std::vector<std::pair<std::string, std::string>> headers_, std::string body_,
                Framing framing_ = Framing::Length)
      : status(status_), headers(std::move(headers_)), body(std::move(body_)), framing(framing_) {}

  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given
  std::string body;
  Framing framing = Framing::Length;  // Length adds Content-Length
  // Sends this many body bytes, then holds the connection until the client leaves.
  std::optional<std::size_t> stall_after;
};

using UpstreamHandler = std::function<UpstreamReply(const UpstreamRequest&)>;

// The bytes as a server that honours one "bytes=" range would answer them.
UpstreamReply file_reply(const std::string& bytes, const std::string& content_type,
                         const std::optional<std::string>& range);

// An answer that announces all of `bytes`, sends the first half and closes: a
// transfer that breaks off.
UpstreamReply broken_off_reply(const std::string& bytes);

class FakeHttpsUpstream {
 public:
  explicit FakeHttpsUpstream(const TestCertificates& certificates);
  ~FakeHttpsUpstream();
  FakeHttpsUpstream(const FakeHttpsUpstream&) = delete;
  FakeHttpsUpstream& operator=(const FakeHttpsUpstream&) = delete;

  // Exact path (the target before "?"); later routes of the same path win.
  void route(const std::string& path, UpstreamHandler handler);
  // Every file under `folder` at prefix + its relative path, with ranges.
  void serve_folder(const std::string& prefix, const std::filesystem::path& folder);

  std::uint16_t port() const;
  std::string connect_to() const;  // every host and port to this server
  std::vector<UpstreamRequest> requests() const;
  // Stalled replies whose client went away.
  int hang_ups() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace varnet::testing
