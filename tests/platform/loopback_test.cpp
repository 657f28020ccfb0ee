#include "platform/loopback.hpp"

#include "platform/unique_fd.hpp"
#include "support/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>

namespace varnet::platform {
namespace {

using namespace std::chrono_literals;

TEST(Loopback, ProbeSeesOnlyAListeningPort) {
  std::uint16_t closed_port = 0;
  {
    const testing::LoopbackListener listener;
    closed_port = listener.port();
    EXPECT_TRUE(loopback_port_accepts(listener.port(), 200ms));
  }
  EXPECT_FALSE(loopback_port_accepts(closed_port, 200ms));
}

TEST(Loopback, ConnectionWritesAndReadsALittle) {
  const testing::LoopbackListener listener;
  auto connection = LoopbackConnection::open(listener.port(), 200ms);
  ASSERT_TRUE(connection);
  connection->limit_writes(500ms);
  connection->limit_reads(500ms);
  EXPECT_TRUE(connection->write_all("ping"));

  const UniqueFd peer(::accept(listener.socket(), nullptr, nullptr));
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

constexpr std::string_view kTitles =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

std::string row(std::string_view local, std::string_view state, std::string_view uid) {
  return "   0: " + std::string(local) + " 00000000:0000 " + std::string(state) +
         " 00000000:00000000 00:00000000 00000000  " + std::string(uid) + "        0 12345 1 0 100 0 0 10 0\n";
}

TEST(LoopbackOwners, TableOfListeners) {
  // 0x4463 is 17507; the addresses as a little-endian kernel prints them.
  const struct {
    const char* name;
    std::string table;
    std::vector<unsigned> owners;
  } cases[] = {
      {"127.0.0.1 listener", row("0100007F:4463", "0A", "1000"), {1000}},
      {"every IPv4 address", row("00000000:4463", "0A", "0"), {0}},
      {"other loopback address", row("0200007F:4463", "0A", "1000"), {}},
      {"LAN address", row("0101A8C0:4463", "0A", "1000"), {}},
      {"other port", row("0100007F:4464", "0A", "1000"), {}},
      {"connection, not listener", row("0100007F:4463", "01", "1000"), {}},
      {"every IPv6 address", row("00000000000000000000000000000000:4463", "0A", "65534"), {65534}},
      {"IPv4-mapped loopback", row("0000000000000000FFFF00000100007F:4463", "0A", "7"), {7}},
      {"IPv6 loopback only", row("00000000000000000000000001000000:4463", "0A", "7"), {}},
      {"two listeners", row("0100007F:4463", "0A", "1000") + row("00000000:4463", "0A", "0"), {1000, 0}},
      {"damaged row", "   0: 0100007F:4463 0A\n", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listener_owners_in_table(std::string(kTitles) + c.table, 17507), c.owners) << c.name;
  }
}

TEST(LoopbackOwners, ListenerOfThisProcessIsOwn) {
  std::uint16_t port = 0;
  {
    const testing::LoopbackListener listener;
    port = listener.port();
    EXPECT_EQ(loopback_listener_owners(port), std::vector<unsigned>{current_user_id()});
  }
  EXPECT_EQ(loopback_listener_owners(port), std::vector<unsigned>{});
}

}  // namespace
}  // namespace varnet::platform
