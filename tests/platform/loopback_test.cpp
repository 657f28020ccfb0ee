#include "platform/loopback.hpp"

#include "platform/unique_fd.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>

namespace varnet::platform {
namespace {

using namespace std::chrono_literals;

// A listening socket on an ephemeral loopback port.
struct Listener {
  Listener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(socket.get(), 4);
    socklen_t length = sizeof address;
    ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  UniqueFd socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  std::uint16_t port = 0;
};

TEST(Loopback, ProbeSeesOnlyAListeningPort) {
  std::uint16_t closed_port = 0;
  {
    const Listener listener;
    closed_port = listener.port;
    EXPECT_TRUE(loopback_port_accepts(listener.port, 200ms));
  }
  EXPECT_FALSE(loopback_port_accepts(closed_port, 200ms));
}

TEST(Loopback, ConnectionWritesAndReadsALittle) {
  const Listener listener;
  auto connection = LoopbackConnection::open(listener.port, 200ms);
  ASSERT_TRUE(connection);
  connection->limit_writes(500ms);
  connection->limit_reads(500ms);
  EXPECT_TRUE(connection->write_all("ping"));

  const UniqueFd peer(::accept(listener.socket.get(), nullptr, nullptr));
  char received[8] = {};
  EXPECT_EQ(::recv(peer.get(), received, sizeof received, 0), 4);
  EXPECT_EQ(std::string(received, 4), "ping");
  ::send(peer.get(), "pong and more", 13, 0);
  EXPECT_EQ(connection->read_some(4), "pong");

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(connection->read_some(64), " and more");
  EXPECT_EQ(connection->read_some(64), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

}  // namespace
}  // namespace varnet::platform
