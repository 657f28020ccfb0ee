#pragma once
// Answers whose body comes from somewhere else while it is being sent (the
// Kick proxy's segments). The server writes the head, then pulls the body
// piece by piece; dropping the source stops whatever feeds it.

#include "api/answers.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace varnet {

class BodySource {
 public:
  virtual ~BodySource() = default;
  // The next piece of the body, empty at its end, absent when it broke off.
  // `client_socket` is the receiving connection: its hang-up may end the wait.
  virtual std::optional<std::string> next(int client_socket) = 0;
};

struct StreamedAnswer {
  unsigned status = 200;
  std::vector<Header> headers;          // in the order they are sent
  std::optional<std::uint64_t> length;  // absent: chunked (or until close for HTTP/1.0)
  std::unique_ptr<BodySource> body;
};

using RoutedAnswer = std::variant<Answer, StreamedAnswer>;

}  // namespace varnet
