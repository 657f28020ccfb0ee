#include "platform/files.hpp"
#include "platform/loopback.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <sstream>

namespace varnet::platform {

namespace {

constexpr std::string_view kListenState = "0A";

std::optional<std::uint32_t> hex_word(std::string_view text) {
  std::uint32_t word = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), word, 16);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return word;
}

// The kernel prints each 32-bit word of an address in host order, so its
// bytes in memory are the address's bytes in network order.
std::optional<std::vector<unsigned char>> address_bytes(std::string_view hex) {
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  std::vector<unsigned char> bytes;
  for (std::size_t at = 0; at < hex.size(); at += 8) {
    const auto word = hex_word(hex.substr(at, 8));
    if (!word) return std::nullopt;
    std::array<unsigned char, 4> piece{};
    std::memcpy(piece.data(), &*word, piece.size());
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  }
  return bytes;
}

bool takes_loopback_connections(const std::vector<unsigned char>& address) {
  static const std::vector<unsigned char> loopback4 = {127, 0, 0, 1};
  static const std::vector<unsigned char> mapped_loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
  const bool unspecified = std::all_of(address.begin(), address.end(), [](unsigned char b) { return b == 0; });
  return unspecified || address == loopback4 || address == mapped_loopback;
}

}  // namespace

std::vector<unsigned> listener_owners_in_table(std::string_view table, std::uint16_t port) {
  std::vector<unsigned> owners;
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
    const auto colon = local.find(':');
    if (state != kListenState || colon == std::string::npos) continue;
    const auto bound_port = hex_word(std::string_view(local).substr(colon + 1));
    const auto address = address_bytes(std::string_view(local).substr(0, colon));
    unsigned owner = 0;
    const auto [end, error] = std::from_chars(uid.data(), uid.data() + uid.size(), owner);
    if (!bound_port || *bound_port != port || !address || error != std::errc{} || end != uid.data() + uid.size()) {
      continue;
    }
    if (takes_loopback_connections(*address)) owners.push_back(owner);
  }
  return owners;
}

std::vector<unsigned> loopback_listener_owners(std::uint16_t port) {
  std::vector<unsigned> owners;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    const auto text = read_whole_file(table);
    if (!text || !*text) continue;
    const auto found = listener_owners_in_table(**text, port);
    owners.insert(owners.end(), found.begin(), found.end());
  }
  return owners;
}

unsigned current_user_id() { return ::getuid(); }

}  // namespace varnet::platform
