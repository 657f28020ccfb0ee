#pragma once
// The local API's HTTP/1.1 server: one accept thread, one thread per
// connection answering its requests in order.

#include "api/router.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace varnet {

struct ApiStartFailure {
  std::string reason;  // the system's error text
  bool address_in_use = false;
};

class LocalApi {
 public:
  // Listens on the settings' host and port (0 picks a free one).
  static Result<std::unique_ptr<LocalApi>, ApiStartFailure> start(ApiContext context);

  // Stops accepting, ends every connection's wait on its client (a route
  // still working sees its client gone) and waits for their threads up to
  // Settings::api_stop_limit_ms. False when some still run: they keep what
  // the routes use alive, but not what the process tears down at its end,
  // so the process must then end without its static destructors.
  bool stop();
  // Stops, if not done yet.
  ~LocalApi();
  LocalApi(const LocalApi&) = delete;
  LocalApi& operator=(const LocalApi&) = delete;

  std::uint16_t port() const;

 private:
  struct Listener;
  explicit LocalApi(std::unique_ptr<Listener> listener);
  std::unique_ptr<Listener> listener_;
};

// The line on the error stream when the agent must run without its API.
void report_port_failure(std::uint16_t port, const ApiStartFailure& failure);

}  // namespace varnet
