#pragma once
// The local API's HTTP/1.1 server: one accept thread, one thread per
// connection answering its requests in order.

#include "api/router.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace varnet {

class LocalApi {
 public:
  // Listens on the context's host and port (0 picks a free one). Returns the
  // system's error text when the socket cannot be opened.
  static std::variant<std::unique_ptr<LocalApi>, std::string> start(ApiContext context);

  // Stops accepting; connections already open run to their end.
  ~LocalApi();
  LocalApi(const LocalApi&) = delete;
  LocalApi& operator=(const LocalApi&) = delete;

  std::uint16_t port() const;

 private:
  struct Listener;
  explicit LocalApi(std::unique_ptr<Listener> listener);
  std::unique_ptr<Listener> listener_;
};

// Starts the agent's API for the rest of the process. When the port cannot
// be opened it writes the reason to the error stream and the agent goes on.
std::unique_ptr<LocalApi> start_local_api(ApiContext context);

}  // namespace varnet
