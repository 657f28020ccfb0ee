#include "platform/ip_address.hpp"

#include <arpa/inet.h>

namespace varnet::platform {

std::optional<std::string> canonical_ipv6(std::string_view text) {
  const std::string owned(text);
  in6_addr address{};
  if (::inet_pton(AF_INET6, owned.c_str(), &address) != 1) return std::nullopt;
  char buffer[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET6, &address, buffer, sizeof buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

std::optional<std::string> canonical_ipv4(std::string_view text) {
  const std::string owned(text);
  in_addr address{};
  if (::inet_aton(owned.c_str(), &address) == 0) return std::nullopt;
  char buffer[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &address, buffer, sizeof buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

}  // namespace varnet::platform
