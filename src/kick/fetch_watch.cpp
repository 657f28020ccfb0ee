#include "kick/fetch_watch.hpp"

#include <array>
#include <charconv>
#include <random>

namespace varnet {

KickFetchWatch::Watch::~Watch() {
  owner_->failed_by_token_.with([&](auto& watches) { watches.erase(token_); });
}

bool KickFetchWatch::Watch::failed() const {
  bool failed = true;
  owner_->failed_by_token_.with([&](auto& watches) { failed = watches[token_]; });
  return failed;
}

KickFetchWatch::Watch KickFetchWatch::open() {
  std::random_device entropy;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    std::array<char, 8> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), entropy(), 16).ptr;
    token.append(static_cast<std::size_t>(digits.data() + digits.size() - end), '0').append(digits.data(), end);
  }
  failed_by_token_.with([&](auto& watches) { watches[token] = false; });
  return Watch(*this, std::move(token));
}

void KickFetchWatch::note_failure(const std::string& token) {
  failed_by_token_.with([&](auto& watches) {
    if (const auto found = watches.find(token); found != watches.end()) found->second = true;
  });
}

}  // namespace varnet
