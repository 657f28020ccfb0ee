#include "support/hanging_lookup.hpp"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <mutex>

namespace varnet::testing {
namespace {

// Past this a lookup gives up by itself, so that no test hangs for good.
constexpr auto kHangGuard = std::chrono::minutes(1);

std::mutex mutex;
std::condition_variable changed;
bool begun = false;
bool released = false;

bool is_loopback_address(const char* name) {
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, name, &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return inet_pton(AF_INET6, name, &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

int hang() {
  std::unique_lock lock(mutex);
  begun = true;
  changed.notify_all();
  changed.wait_for(lock, kHangGuard, [] { return released; });
  return EAI_AGAIN;
}

}  // namespace

bool wait_for_hanging_lookup(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, limit, [] { return begun; });
}

void release_hanging_lookups() {
  const std::lock_guard lock(mutex);
  released = true;
  changed.notify_all();
}

}  // namespace varnet::testing

extern "C" int getaddrinfo(const char* name, const char* service, const addrinfo* hints, addrinfo** found) {
  if (name && !varnet::testing::is_loopback_address(name)) return varnet::testing::hang();
  using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto next = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));  // NOLINT
  // Numeric only, so that no server is ever asked.
  addrinfo numeric = hints ? *hints : addrinfo{};
  numeric.ai_flags |= AI_NUMERICHOST;
  return next(name, service, &numeric, found);
}
