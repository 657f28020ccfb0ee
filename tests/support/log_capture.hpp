#pragma once
// Collects the log lines written while it lives ("level message").

#include <memory>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}

namespace varnet::testing {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace varnet::testing
