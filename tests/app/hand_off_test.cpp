#include "app/hand_off.hpp"

#include "support/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace varnet {
namespace {

// A stand-in for the running instance: records each connection's bytes
// until its request is complete, answers a fixed text, and closes.
class FakeFirstInstance {
 public:
  explicit FakeFirstInstance(bool answer = true) : answer_(answer) {
    settings.api_port = listener_.port();
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeFirstInstance() {
    ::shutdown(listener_.socket(), SHUT_RDWR);
    thread_.join();
  }

  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  Settings settings;

 private:
  void serve() {
    for (;;) {
      const int fd = ::accept(listener_.socket(), nullptr, nullptr);
      if (fd < 0) return;
      std::string bytes;
      char chunk[4096];
      for (;;) {
        const auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
        const auto head_end = bytes.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        const auto length_at = bytes.find("Content-Length: ");
        const std::size_t length = length_at == std::string::npos ? 0 : std::stoul(bytes.substr(length_at + 16));
        if (bytes.size() >= head_end + 4 + length) break;
      }
      if (!bytes.empty()) {  // the probe only connects
        std::lock_guard lock(mutex_);
        requests_.push_back(bytes);
      }
      if (answer_) ::send(fd, "HTTP/1.1 200 OK\r\n\r\n", 19, MSG_NOSIGNAL);
      if (!answer_) std::this_thread::sleep_for(std::chrono::milliseconds(700));
      ::close(fd);
    }
  }

  bool answer_;
  testing::LoopbackListener listener_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Raw UTF-8 in the link: its Content-Length counts bytes, not characters.
const std::string kLink =
    "orlenta://connect?token=" + std::string(32, 't') + "&origin=https%3A%2F%2Fa.example&nome=S\xC3\xA3o";

TEST(HandOff, LinkThenFocusEachOnItsOwnConnection) {
  FakeFirstInstance first;
  ASSERT_TRUE(probe_local_api(first.settings));
  hand_off_to_running_instance(first.settings,
                               {"/usr/bin/varnet", "--flag", "orlenta://connect?token=short", kLink,
                                "orlenta://connect?token=" + std::string(40, 'x') + "&origin=https%3A%2F%2Fb.example"});

  const std::string port = std::to_string(first.settings.api_port);
  const std::string body = "{\"url\":\"" + kLink + "\"}";
  const auto requests = first.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], "POST /v1/handshake/ingest HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                             "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n" + body);
  EXPECT_EQ(requests[1], "GET /v1/focus HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nConnection: close\r\n\r\n");
}

TEST(HandOff, WithoutALinkOnlyFocus) {
  FakeFirstInstance first;
  hand_off_to_running_instance(first.settings, {"/usr/bin/varnet", "orlenta://connect?origin=x"});
  const auto requests = first.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("GET /v1/focus HTTP/1.1\r\n"));
}

TEST(HandOff, SilentInstanceDoesNotHoldTheLaunch) {
  FakeFirstInstance first(false);
  const auto start = std::chrono::steady_clock::now();
  forward_focus(first.settings);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

TEST(HandOff, NothingListening) {
  Settings settings;
  {
    FakeFirstInstance gone;
    settings.api_port = gone.settings.api_port;
  }
  EXPECT_FALSE(probe_local_api(settings));
  forward_pairing_link(settings, kLink);
  forward_focus(settings);
}

TEST(LinkArgument, FirstAcceptableOne) {
  const std::string other = "orlenta://connect?token=" + std::string(33, 'o') + "&origin=https%3A%2F%2Fo.example";
  const Settings settings;
  EXPECT_EQ(find_link_argument(settings, {"orlenta-bin", other, kLink}), other);
  EXPECT_EQ(find_link_argument(settings, {"orlenta-bin", "--x"}), std::nullopt);
  EXPECT_EQ(find_link_argument(settings, {}), std::nullopt);
}

}  // namespace
}  // namespace varnet
